#include "tools/vexlo-render/sound_file.h"

#include "dsp/simd/vector_path.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace zel::render {
namespace {

int pcmBitsOf(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// libsndfile's integer samples are left-justified in 32 bits whatever the file's width.
constexpr double intScale = 2147483648.0; // 2^31

/// A WAV's sizes are 32-bit: the audio of a plain WAV stays below this, with room for its other chunks.
constexpr std::uint64_t wavDataLimitBytes = 0xffffffffu - (1u << 20);

/// Bytes per sample of an encoding, or at most that for a compressed one.
std::uint64_t sampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    default:
        return 8;
    }
}

const char* containerName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return "Ogg Vorbis";
    case SF_FORMAT_AIFF:
        return "AIFF";
    default:
        return "WAV";
    }
}

/// 16- and 24-bit PCM in a container that holds its audio as one run of interleaved little-endian
/// frames, on a machine of that byte order: the file's own bytes are the samples, so they are
/// decoded and encoded here, in one pass, rather than through libsndfile's 32-bit integers.
bool rawPcm(sf_private_tag* file, int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    const int bits = pcmBitsOf(format);
    const bool plainFrames = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
                             container == SF_FORMAT_RF64 || container == SF_FORMAT_W64;
    return plainFrames && (bits == 16 || bits == 24) && std::endian::native == std::endian::little &&
           sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

/// Bytes the decoders may read, and the encoders write, past the last frame: a frame is moved
/// as one 32- or 64-bit word, two or four stereo 24-bit ones as one 16-byte vector.
constexpr std::size_t rawSlackBytes = 8;

/// The samples of frames [0, frames) of `Bits`-bit little-endian PCM with `Channels` channels,
/// each in the top bits of a 32-bit integer (as libsndfile hands integers over), one array per
/// channel. A frame is one word load.
template <int Bits, int Channels>
void unpackFrames(const unsigned char* bytes, std::size_t frames, std::int32_t* const* q) noexcept
{
    constexpr std::size_t width = Bits / 8;
    constexpr std::size_t stride = width * Channels;
    constexpr int unused = 32 - Bits;
    for (std::size_t k = 0; k < frames; ++k) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + k * stride, stride <= 4 ? 4 : 8);
        for (int c = 0; c < Channels; ++c)
            q[c][k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> (c * Bits)) << unused);
    }
}

/// The frames [0, frames) back into `Bits`-bit little-endian PCM from one array of steps (in the
/// low bits, within the format's range) per channel: one word store a frame, each overwriting the
/// spare top bytes of the one before.
template <int Bits, int Channels>
void packFrames(const std::int32_t* const* steps, std::size_t frames, unsigned char* bytes) noexcept
{
    const std::int32_t* q[static_cast<std::size_t>(Channels)]; // local: the byte stores could otherwise alias the array
    for (int c = 0; c < Channels; ++c)
        q[c] = steps[c];
    constexpr std::size_t width = Bits / 8;
    constexpr std::size_t stride = width * Channels;
    constexpr std::uint64_t mask = (std::uint64_t{1} << Bits) - 1;
    for (std::size_t k = 0; k < frames; ++k) {
        std::uint64_t word = 0;
        for (int c = 0; c < Channels; ++c)
            word |= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(q[c][k])) & mask) << (c * Bits);
        if constexpr (stride <= 4) {
            const auto low = static_cast<std::uint32_t>(word);
            std::memcpy(bytes + k * stride, &low, 4);
        } else {
            std::memcpy(bytes + k * stride, &word, 8);
        }
    }
}

/// Left-justified 32-bit samples as floats, q / 2^31: what read() gives, narrowed (exact for up to
/// 24 significant bits, and the scale is a power of two).
void integersToFloats(const std::int32_t* q, std::size_t count, float* y) noexcept
{
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(y + i,
                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))), scale));
    for (; i < count; ++i)
        y[i] = static_cast<float>(q[i]) * 0x1p-31f;
}

/// The integer steps write() makes of floats: round(x · 2^(bits-1)) within the format's range, 0
/// for a sample that is not finite. Clamping before rounding gives the same steps, as the bounds
/// are whole numbers; the products are exact (a power of two) or beyond the bounds.
class Quantiser {
public:
    explicit Quantiser(int bits) noexcept
        : steps_(std::ldexp(1.0f, bits - 1)), scale_(_mm_set1_ps(steps_)), low_(_mm_set1_ps(-steps_)),
          high_(_mm_set1_ps(steps_ - 1.0f))
    {}

    __m128i steps4(const float* x) const noexcept
    {
        const __m128 v = _mm_loadu_ps(x);
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitudeMask_), largest_); // false for ±∞ and NaN
        const __m128 y = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_and_ps(v, finite), scale_), low_), high_);
        return _mm_cvtps_epi32(y); // to nearest, as nearbyint
    }

    void run(const float* x, std::size_t count, std::int32_t* q) const noexcept
    {
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), steps4(x + i));
        for (; i < count; ++i) {
            const float v = std::isfinite(x[i]) ? std::clamp(x[i] * steps_, -steps_, steps_ - 1.0f) : 0.0f;
            q[i] = static_cast<std::int32_t>(std::nearbyint(v));
        }
    }

private:
    float steps_;
    __m128 scale_;
    __m128 low_;
    __m128 high_;
    __m128 largest_ = _mm_set1_ps(FLT_MAX);
    __m128 magnitudeMask_ = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
};

// Stereo 24-bit PCM, the common case, four frames at a time: two frames (twelve bytes) fit two
// 64-bit lanes, the left sample in bits 0..23 of a lane and the right one in bits 24..47.

/// Decodes the first frames, a multiple of four, of stereo 24-bit PCM as unpackFrames and
/// integersToFloats do; returns how many.
std::size_t decodeStereo24(const unsigned char* bytes, std::size_t frames, float* left, float* right) noexcept
{
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    const auto pair = [](const unsigned char* at) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 6)));
    };
    std::size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128i f01 = pair(bytes + 6 * k);
        const __m128i f23 = pair(bytes + 6 * k + 12);
        // Each sample into the top of the lane's low 32 bits, then the low halves of the lanes.
        const __m128 l = _mm_shuffle_ps(_mm_castsi128_ps(_mm_slli_epi32(f01, 8)),
                                        _mm_castsi128_ps(_mm_slli_epi32(f23, 8)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r =
            _mm_shuffle_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_srli_epi64(f01, 24), 8)),
                           _mm_castsi128_ps(_mm_slli_epi32(_mm_srli_epi64(f23, 24), 8)), _MM_SHUFFLE(2, 0, 2, 0));
        _mm_storeu_ps(left + k, _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(l)), scale));
        _mm_storeu_ps(right + k, _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(r)), scale));
    }
    return k;
}

/// Encodes the first frames, a multiple of four, as quantising and packFrames do; returns how many.
std::size_t encodeStereo24(const float* left, const float* right, std::size_t frames, const Quantiser& quantiser,
                           unsigned char* bytes) noexcept
{
    const __m128i sample = _mm_set1_epi32(0xFFFFFF);
    const __m128i leftBits = _mm_set1_epi64x(0xFFFFFF);
    const __m128i rightBits = _mm_set1_epi64x(0xFFFFFF000000);
    // Two frames from lanes (left, right) of 32 bits each: the right sample moved down to bit 24.
    const auto frames2 = [&](__m128i pairs) {
        return _mm_or_si128(_mm_and_si128(pairs, leftBits), _mm_and_si128(_mm_srli_epi64(pairs, 8), rightBits));
    };
    const auto store2 = [](unsigned char* at, __m128i two) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), two);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 6), _mm_srli_si128(two, 8));
    };
    std::size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128i l = _mm_and_si128(quantiser.steps4(left + k), sample);
        const __m128i r = _mm_and_si128(quantiser.steps4(right + k), sample);
        unsigned char* at = bytes + 6 * k;
        // In file order: each store's two spare bytes are the next frame's first, written after it.
        store2(at, frames2(_mm_unpacklo_epi32(l, r)));
        store2(at + 12, frames2(_mm_unpackhi_epi32(l, r)));
    }
    return k;
}

// The same two passes on processors with AVX2, eight frames at a time: a byte shuffle puts each
// 24-bit sample into the top of its own 32-bit lane (decoding) or packs the low three bytes of each
// lane into file order (encoding); the arithmetic is that of the SSE2 forms, lane by lane.

/// decodeStereo24 in AVX2: the same floats.
__attribute__((target("avx2"))) std::size_t decodeStereo24Avx2(const unsigned char* bytes, std::size_t frames,
                                                               float* left, float* right) noexcept
{
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    // Per 128-bit lane two frames (twelve bytes) become [left, right, left, right], each sample
    // in bits 8..31 with zeros below.
    const __m256i toLanes = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                             -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    std::size_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        const unsigned char* at = bytes + 6 * k;
        // Frames k..k+3 and k+4..k+7 (each 16-byte load ends at most 4 bytes past its frames,
        // within the buffer's slack at the end).
        const __m256i a = _mm256_shuffle_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 12), reinterpret_cast<const __m128i*>(at)),
            toLanes);
        const __m256i b = _mm256_shuffle_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 36), reinterpret_cast<const __m128i*>(at + 24)),
            toLanes);
        const __m256 fa = _mm256_mul_ps(_mm256_cvtepi32_ps(a), scale); // l0 r0 l1 r1 | l2 r2 l3 r3
        const __m256 fb = _mm256_mul_ps(_mm256_cvtepi32_ps(b), scale); // l4 r4 l5 r5 | l6 r6 l7 r7
        // l0 l1 l4 l5 | l2 l3 l6 l7, then the middle pairs swapped into time order.
        const __m256 l = _mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 r = _mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + k,
                         _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_storeu_ps(right + k,
                         _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return k;
}

/// encodeStereo24 in AVX2 for the quantiser of `bits` = 24: the same bytes.
__attribute__((target("avx2"))) std::size_t encodeStereo24Avx2(const float* left, const float* right,
                                                               std::size_t frames, unsigned char* bytes) noexcept
{
    const __m256 largest = _mm256_set1_ps(FLT_MAX);
    const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 scale = _mm256_set1_ps(0x1p23f);
    const __m256 low = _mm256_set1_ps(-0x1p23f);
    const __m256 high = _mm256_set1_ps(0x1p23f - 1.0f);
    // Per 128-bit lane [left, right, left, right] become two frames in the low twelve bytes.
    const __m256i toFrames = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        const __m256 vl = _mm256_loadu_ps(left + k);
        const __m256 vr = _mm256_loadu_ps(right + k);
        const __m256 finiteL = _mm256_cmp_ps(_mm256_and_ps(vl, magnitudeMask), largest, _CMP_LE_OQ);
        const __m256 finiteR = _mm256_cmp_ps(_mm256_and_ps(vr, magnitudeMask), largest, _CMP_LE_OQ);
        const __m256i l = _mm256_cvtps_epi32(
            _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_and_ps(vl, finiteL), scale), low), high));
        const __m256i r = _mm256_cvtps_epi32(
            _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_and_ps(vr, finiteR), scale), low), high));
        const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(l, r), toFrames);  // 0 1 | 4 5
        const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(l, r), toFrames); // 2 3 | 6 7
        // In file order: each store's four spare bytes are the next one's first, written after it.
        unsigned char* at = bytes + 6 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 24), _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 36), _mm256_extracti128_si256(second, 1));
    }
    return k;
}

} // namespace

std::optional<int> chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleWidth width,
                                      std::int32_t channelCount, std::int32_t sampleRate, std::int64_t expectedFrames,
                                      std::string& error)
{
    const std::string ext = lowerExtension(outputPath);
    int container = 0;
    if (ext == "wav")
        container = SF_FORMAT_WAV;
    else if (ext == "flac")
        container = SF_FORMAT_FLAC;
    else if (ext == "aif" || ext == "aiff" || ext == "aifc")
        container = SF_FORMAT_AIFF;
    else if (ext == "ogg" || ext == "oga")
        container = SF_FORMAT_OGG;
    else {
        error = "cannot tell the output format of '" + outputPath + "': name it .wav, .flac, .aiff or .ogg";
        return std::nullopt;
    }

    int encoding = inputFormat & SF_FORMAT_SUBMASK;
    switch (width) {
    case SampleWidth::float32:
        encoding = SF_FORMAT_FLOAT;
        break;
    case SampleWidth::pcm24:
        encoding = SF_FORMAT_PCM_24;
        break;
    case SampleWidth::pcm16:
        encoding = SF_FORMAT_PCM_16;
        break;
    case SampleWidth::keep:
        break;
    }

    SF_INFO info{};
    info.channels = channelCount;
    info.samplerate = sampleRate;
    // A WAV too long for its 32-bit sizes is written as RF64, the WAV with 64-bit sizes.
    const auto withLength = [&](int format) {
        const double bytes = static_cast<double>(expectedFrames) * channelCount *
                             static_cast<double>(sampleBytes(format)); // a declared length can be absurd
        return container == SF_FORMAT_WAV && bytes > static_cast<double>(wavDataLimitBytes)
                   ? SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK)
                   : format;
    };
    info.format = withLength(container | encoding);
    if (sf_format_check(&info))
        return info.format;
    if (width != SampleWidth::keep) {
        error = "a ." + ext + " file cannot hold that sample format: drop --float/--pcm24/--pcm16 or write a .wav";
        return std::nullopt;
    }
    // The input's encoding does not exist in this container: the closest one that does.
    const int bits = pcmBitsOf(inputFormat);
    if (container == SF_FORMAT_OGG)
        encoding = SF_FORMAT_VORBIS;
    else if (container == SF_FORMAT_FLAC)
        encoding = bits != 0 && bits <= 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
    else
        encoding = SF_FORMAT_FLOAT;
    info.format = withLength(container | encoding);
    if (sf_format_check(&info))
        return info.format;
    error = "cannot write a ." + ext + " file with " + std::to_string(channelCount) + " channels at " +
            std::to_string(sampleRate) + " Hz: write a .wav";
    return std::nullopt;
}

SoundReader::~SoundReader()
{
    if (file_ != nullptr)
        sf_close(file_);
}

bool SoundReader::open(const std::string& path, std::string& error)
{
    // Opened here so that a failure of the system is told as the system's reason, and whatever
    // libsndfile refuses is a file it cannot decode (its own texts are not for users).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file_ == nullptr) {
        error = "cannot read '" + path +
                "': it is not a WAV, FLAC, AIFF or OGG file that can be decoded (damaged, cut short or of "
                "another kind)";
        return false;
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = info.frames;
    fileFormat_ = info.format;
    pcmBits_ = pcmBitsOf(info.format);
    rawPcm_ = (channels_ == 1 || channels_ == 2) && rawPcm(file_, info.format);
    return true;
}

bool SoundReader::wide() const noexcept
{
    const int encoding = fileFormat_ & SF_FORMAT_SUBMASK;
    return encoding == SF_FORMAT_PCM_32 || encoding == SF_FORMAT_DOUBLE;
}

std::int64_t SoundReader::read(double* interleaved, std::int64_t count)
{
    if (file_ == nullptr || count <= 0)
        return 0;
    if (pcmBits_ == 0)
        return sf_readf_double(file_, interleaved, count);
    const auto samples = static_cast<std::size_t>(count * channels_);
    scratch_.resize(samples);
    const sf_count_t got = sf_readf_int(file_, scratch_.data(), count);
    // q / 2^31 is exact for every width (in float too, up to 24 bits).
    for (std::size_t i = 0; i < static_cast<std::size_t>(got * channels_); ++i)
        interleaved[i] = static_cast<double>(scratch_[i]) / intScale;
    return got;
}

std::int64_t SoundReader::readFloats(float* const* channels, std::int64_t count)
{
    if (file_ == nullptr || count <= 0)
        return 0;
    const auto channelCount = static_cast<std::size_t>(channels_);
    const auto frames = static_cast<std::size_t>(count);
    if (rawPcm_) {
        const std::size_t frameBytes = static_cast<std::size_t>(pcmBits_ / 8) * channelCount;
        bytes_.resize(frames * frameBytes + rawSlackBytes);
        const sf_count_t got = sf_read_raw(file_, bytes_.data(), static_cast<sf_count_t>(frames * frameBytes));
        const auto gotFrames = got > 0 ? static_cast<std::size_t>(got) / frameBytes : 0;
        const bool stereo = channelCount == 2;
        std::size_t done = 0;
        if (stereo && pcmBits_ == 24) {
            if (dsp::simd::processorHasAvx2())
                done = decodeStereo24Avx2(bytes_.data(), gotFrames, channels[0], channels[1]);
            done += decodeStereo24(bytes_.data() + 6 * done, gotFrames - done, channels[0] + done, channels[1] + done);
        }
        const std::size_t rest = gotFrames - done;
        const unsigned char* from = bytes_.data() + done * frameBytes;
        scratch_.resize(rest * channelCount);
        std::int32_t* q[2] = {scratch_.data(), scratch_.data() + rest};
        if (pcmBits_ == 24)
            (stereo ? unpackFrames<24, 2> : unpackFrames<24, 1>)(from, rest, q);
        else
            (stereo ? unpackFrames<16, 2> : unpackFrames<16, 1>)(from, rest, q);
        for (std::size_t c = 0; c < channelCount; ++c)
            integersToFloats(q[c], rest, channels[c] + done);
        return static_cast<std::int64_t>(gotFrames);
    }
    wideScratch_.resize(frames * channelCount);
    const std::int64_t got = read(wideScratch_.data(), count);
    for (std::size_t c = 0; c < channelCount; ++c)
        for (std::size_t k = 0; k < static_cast<std::size_t>(std::max<std::int64_t>(got, 0)); ++k)
            channels[c][k] = static_cast<float>(wideScratch_[k * channelCount + c]); // exact: not wide()
    return got;
}

SoundWriter::~SoundWriter()
{
    if (file_ != nullptr)
        sf_close(file_);
}

bool SoundWriter::open(int fd, int format, std::int32_t channelCount, std::int32_t sampleRate, std::string& error)
{
    SF_INFO info{};
    info.channels = channelCount;
    info.samplerate = sampleRate;
    info.format = format;
    channels_ = channelCount;
    rate_ = sampleRate;
    format_ = format;
    pcmBits_ = pcmBitsOf(format);
    errno = 0;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        error = failureReason();
        ::close(fd);
        return false;
    }
    plainWav_ = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    rawPcm_ = (channelCount == 1 || channelCount == 2) && rawPcm(file_, format);
    dataBytes_ = 0;
    // Lossy and companded encodings take floats; let them clip rather than wrap.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SoundWriter::reserve(std::int64_t count, std::string& error)
{
    // An input whose header claimed less than it holds: never a WAV whose sizes wrap.
    dataBytes_ += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(channels_) * sampleBytes(format_);
    if (plainWav_ && dataBytes_ > wavDataLimitBytes) {
        error = "the output grew past the 4 GiB a WAV file can hold (the input declared a shorter length); "
                "write a .flac";
        return false;
    }
    return true;
}

bool SoundWriter::writeFloats(const float* const* channels, std::int64_t count, std::string& error)
{
    if (count <= 0)
        return true;
    const auto channelCount = static_cast<std::size_t>(channels_);
    const auto frames = static_cast<std::size_t>(count);
    if (!rawPcm_) {
        wideScratch_.resize(frames * channelCount);
        for (std::size_t c = 0; c < channelCount; ++c)
            for (std::size_t k = 0; k < frames; ++k)
                wideScratch_[k * channelCount + c] = static_cast<double>(channels[c][k]);
        return write(wideScratch_.data(), count, error);
    }
    if (!reserve(count, error))
        return false;
    const std::size_t width = static_cast<std::size_t>(pcmBits_ / 8);
    const std::size_t stride = width * channelCount;
    bytes_.resize(frames * stride + rawSlackBytes);
    const Quantiser quantiser(pcmBits_);
    const bool stereo = channelCount == 2;
    std::size_t done = 0;
    if (stereo && pcmBits_ == 24) {
        if (dsp::simd::processorHasAvx2())
            done = encodeStereo24Avx2(channels[0], channels[1], frames, bytes_.data());
        done +=
            encodeStereo24(channels[0] + done, channels[1] + done, frames - done, quantiser, bytes_.data() + 6 * done);
    }
    const std::size_t rest = frames - done;
    scratch_.resize(rest * channelCount);
    const std::int32_t* q[2] = {scratch_.data(), scratch_.data() + rest};
    for (std::size_t c = 0; c < channelCount; ++c)
        quantiser.run(channels[c] + done, rest, scratch_.data() + c * rest);
    unsigned char* to = bytes_.data() + done * stride;
    if (pcmBits_ == 24)
        (stereo ? packFrames<24, 2> : packFrames<24, 1>)(q, rest, to);
    else
        (stereo ? packFrames<16, 2> : packFrames<16, 1>)(q, rest, to);
    errno = 0;
    const auto bytes = static_cast<sf_count_t>(frames * stride);
    if (sf_write_raw(file_, bytes_.data(), bytes) != bytes) {
        error = failureReason();
        return false;
    }
    return true;
}

bool SoundWriter::write(const double* interleaved, std::int64_t count, std::string& error)
{
    if (count <= 0)
        return true;
    if (!reserve(count, error))
        return false;
    sf_count_t done = 0;
    errno = 0;
    if (pcmBits_ == 0) {
        done = sf_writef_double(file_, interleaved, count);
    } else {
        const auto samples = static_cast<std::size_t>(count * channels_);
        scratch_.resize(samples);
        const double steps = std::ldexp(1.0, pcmBits_ - 1); // full scale in steps of the file's width
        const double shift = std::ldexp(1.0, 32 - pcmBits_);
        for (std::size_t i = 0; i < samples; ++i) {
            const double x = interleaved[i];
            const double q = std::isfinite(x) ? std::clamp(std::nearbyint(x * steps), -steps, steps - 1.0) : 0.0;
            scratch_[i] = static_cast<int>(q * shift);
        }
        done = sf_writef_int(file_, scratch_.data(), count);
    }
    if (done != count) {
        error = failureReason();
        return false;
    }
    return true;
}

bool SoundWriter::close(std::string& error)
{
    if (file_ == nullptr)
        return true;
    errno = 0;
    sf_write_sync(file_);
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        error = failureReason();
        return false;
    }
    return true;
}

std::string SoundWriter::failureReason() const
{
    // A failed system call leaves its reason in errno (a full disk, a file size limit); an encoder
    // that refuses the audio (FLAC and Vorbis take only some rates) leaves none.
    if (errno != 0)
        return std::strerror(errno);
    return std::string("the ") + containerName(format_) + " encoder refused " + std::to_string(channels_) +
           (channels_ == 1 ? " channel" : " channels") + " at " + std::to_string(rate_) +
           " Hz (a .wav output takes any rate)";
}

} // namespace zel::render
