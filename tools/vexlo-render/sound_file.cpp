#include "tools/vexlo-render/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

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
    dataBytes_ = 0;
    // Lossy and companded encodings take floats; let them clip rather than wrap.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SoundWriter::write(const double* interleaved, std::int64_t count, std::string& error)
{
    if (count <= 0)
        return true;
    // An input whose header claimed less than it holds: never a WAV whose sizes wrap.
    dataBytes_ += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(channels_) * sampleBytes(format_);
    if (plainWav_ && dataBytes_ > wavDataLimitBytes) {
        error = "the output grew past the 4 GiB a WAV file can hold (the input declared a shorter length); "
                "write a .flac";
        return false;
    }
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
