#pragma once
// Reading and writing sound files through libsndfile, with samples as 64-bit float (every 32-bit
// integer and every double of a file is exact in it).
//
// Integer files are converted here rather than by libsndfile, with one scale both ways
// (x = q / 2^(bits-1), q = round(x · 2^(bits-1)) clipped to the format's range): libsndfile reads
// 16-bit samples as q / 32768 but writes x · 32767, which would change every loud sample of an
// untouched (bypassed) 16-bit file by one step. With one scale an unprocessed file comes back
// bit for bit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace zel::render {

enum class SampleWidth {
    keep,
    float32,
    pcm24,
    pcm16
};

/// The libsndfile format (container | encoding) to write to `outputPath`: the container from its
/// extension (.wav, .flac, .aif/.aiff, .ogg/.oga), the input's encoding unless `width` says
/// otherwise or the container cannot hold it. Nothing, with a message, when that is impossible.
/// A .wav of `expectedFrames` frames too long for a WAV's 32-bit sizes is written as RF64 (the WAV
/// with 64-bit sizes); SoundWriter refuses to let a plain WAV grow past them.
std::optional<int> chooseOutputFormat(int inputFormat, const std::string& outputPath, SampleWidth width,
                                      std::int32_t channelCount, std::int32_t sampleRate, std::int64_t expectedFrames,
                                      std::string& error);

class SoundReader {
public:
    SoundReader() = default;
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    bool open(const std::string& path, std::string& error);
    /// Reads up to `frames` interleaved frames; returns how many were read (0 at the end).
    std::int64_t read(double* interleaved, std::int64_t frames);
    /// The same frames as read(), one array of floats per channel: for files that are not wide(),
    /// whose every sample a float holds exactly. 16- and 24-bit PCM in little-endian containers
    /// is decoded here from the file's bytes; everything else goes through read().
    std::int64_t readFloats(float* const* channels, std::int64_t frames);

    std::int32_t channelCount() const noexcept { return channels_; }
    std::int32_t sampleRate() const noexcept { return rate_; }
    std::int64_t frameCount() const noexcept { return frames_; } ///< as the header declares it
    int format() const noexcept { return fileFormat_; }
    /// The samples need more than a float's 24 bits (32-bit integers, 64-bit float).
    bool wide() const noexcept;

private:
    sf_private_tag* file_ = nullptr;
    std::int32_t channels_ = 0;
    std::int32_t rate_ = 0;
    std::int64_t frames_ = 0;
    int fileFormat_ = 0;
    int pcmBits_ = 0;
    bool rawPcm_ = false; ///< readFloats decodes the file's bytes itself
    std::vector<int> scratch_;
    std::vector<double> wideScratch_;
    std::vector<unsigned char> bytes_;
};

class SoundWriter {
public:
    SoundWriter() = default;
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    /// Writes to the open descriptor `fd`, which the writer then owns (closed by close()).
    bool open(int fd, int format, std::int32_t channelCount, std::int32_t sampleRate, std::string& error);
    bool write(const double* interleaved, std::int64_t frames, std::string& error);
    /// The same as write() with the frames as one array of floats per channel: 16- and 24-bit PCM
    /// in a little-endian WAV is encoded here into the file's bytes; everything else goes through
    /// write().
    bool writeFloats(const float* const* channels, std::int64_t frames, std::string& error);
    /// Finishes the file (header sizes, encoder flush) and closes it.
    bool close(std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    /// Why a write or the close failed: the system's reason, or the encoder's.
    std::string failureReason() const;
    /// Counts the bytes `frames` more frames take; false, with the reason, when a plain WAV cannot hold them.
    bool reserve(std::int64_t frames, std::string& error);

    std::int32_t channels_ = 0;
    std::int32_t rate_ = 0;
    int format_ = 0;
    int pcmBits_ = 0;
    bool plainWav_ = false;
    bool rawPcm_ = false; ///< writeFloats encodes the file's bytes itself
    std::uint64_t dataBytes_ = 0;
    std::vector<int> scratch_;
    std::vector<double> wideScratch_;
    std::vector<unsigned char> bytes_;
};

} // namespace zel::render
