#include "tools/vexlo-render/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>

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

} // namespace

std::optional<int> chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleWidth width,
                                      std::int32_t channelCount, std::int32_t sampleRate, std::string& error)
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
    info.format = container | encoding;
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
    info.format = container | encoding;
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
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr) + " (is it a WAV, FLAC, AIFF or OGG file?)";
        return false;
    }
    channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = info.frames;
    fileFormat_ = info.format;
    pcmBits_ = pcmBitsOf(info.format);
    return true;
}

std::int64_t SoundReader::read(float* interleaved, std::int64_t count)
{
    if (file_ == nullptr || count <= 0)
        return 0;
    if (pcmBits_ == 0)
        return sf_readf_float(file_, interleaved, count);
    const auto samples = static_cast<std::size_t>(count * channels_);
    scratch_.resize(samples);
    const sf_count_t got = sf_readf_int(file_, scratch_.data(), count);
    // q / 2^31 is exact in float for every width up to 24 bits.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got * channels_); ++i)
        interleaved[i] = static_cast<float>(static_cast<double>(scratch_[i]) / intScale);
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
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        ::close(fd);
        error = std::string("cannot start the output file: ") + sf_strerror(nullptr);
        return false;
    }
    channels_ = channelCount;
    pcmBits_ = pcmBitsOf(format);
    // Lossy and companded encodings take floats; let them clip rather than wrap.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool SoundWriter::write(const float* interleaved, std::int64_t count, std::string& error)
{
    if (count <= 0)
        return true;
    sf_count_t done = 0;
    if (pcmBits_ == 0) {
        done = sf_writef_float(file_, interleaved, count);
    } else {
        const auto samples = static_cast<std::size_t>(count * channels_);
        scratch_.resize(samples);
        const double steps = std::ldexp(1.0, pcmBits_ - 1); // full scale in steps of the file's width
        const double shift = std::ldexp(1.0, 32 - pcmBits_);
        for (std::size_t i = 0; i < samples; ++i) {
            const double x = static_cast<double>(interleaved[i]);
            const double q = std::isfinite(x) ? std::clamp(std::nearbyint(x * steps), -steps, steps - 1.0) : 0.0;
            scratch_[i] = static_cast<int>(q * shift);
        }
        done = sf_writef_int(file_, scratch_.data(), count);
    }
    if (done != count) {
        error = std::string("writing failed: ") + sf_strerror(file_) + " (is the disk full?)";
        return false;
    }
    return true;
}

bool SoundWriter::close(std::string& error)
{
    if (file_ == nullptr)
        return true;
    sf_write_sync(file_);
    const int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        error = "finishing the output file failed (is the disk full?)";
        return false;
    }
    return true;
}

} // namespace zel::render
