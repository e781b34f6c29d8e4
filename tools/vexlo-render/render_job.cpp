#include "tools/vexlo-render/render_job.h"

#include "dsp/dsp_helpers.h"
#include "dsp/engine_frame.h"
#include "dsp/engine_limits.h"
#include "plugin/amount_text.h"
#include "tools/vexlo-render/host_block_driver.h"
#include "tools/vexlo-render/render_plot.h"

#include <climits>
#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zel::render {
namespace {

/// Frames decoded per read: large enough that the per-call costs vanish, small enough to stay in cache.
constexpr std::int64_t readChunkFrames = 8192;
/// Frames per read and write when the samples go straight from the file into host blocks (at least
/// one host block): few system calls, and the chunk's floats still stay in cache.
constexpr std::size_t directChunkFrames = 8192;
/// Output room beyond round(n · ratio) per resampler call, for what the filter releases at once.
constexpr std::size_t resamplerSlackFrames = 256;
/// The dry queue drops what was used once it is this many samples and at least half the storage,
/// so it stays bounded at an amortised constant cost per sample.
constexpr std::size_t frameQueueCompactSamples = 65536;

/// Streaming sample-rate conversion of interleaved frames (libsoxr, high quality, 64-bit float). libsoxr
/// compensates its own filter delay: n frames in, then a flush, give round(n · ratio) frames out,
/// aligned with the input.
class Resampler {
public:
    Resampler(double inputRate, double outputRate, std::int32_t channelCount)
        : ratio_(outputRate / inputRate), channels_(static_cast<std::size_t>(channelCount))
    {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        quality.passband_end = 0.98; // keep all but the top 2 % of the narrower band
        soxr_error_t error = nullptr;
        handle_ =
            soxr_create(inputRate, outputRate, static_cast<unsigned>(channelCount), &error, &io, &quality, nullptr);
        if (handle_ == nullptr || error != nullptr)
            throw std::runtime_error(std::string("the resampler could not start: ") +
                                     (error ? error : "unknown error"));
    }
    ~Resampler() { soxr_delete(handle_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    /// Converts `frames` frames (or, with null input, flushes the end) and replaces `out` with the result.
    void process(const double* in, std::size_t frames, std::vector<double>& out)
    {
        out.clear();
        std::size_t consumed = 0;
        for (;;) {
            const std::size_t room =
                static_cast<std::size_t>(std::ceil(static_cast<double>(frames - consumed) * ratio_)) +
                resamplerSlackFrames;
            const std::size_t start = out.size();
            out.resize(start + room * channels_);
            std::size_t inDone = 0;
            std::size_t outDone = 0;
            const soxr_error_t error = soxr_process(handle_, in == nullptr ? nullptr : in + consumed * channels_,
                                                    frames - consumed, &inDone, out.data() + start, room, &outDone);
            if (error != nullptr)
                throw std::runtime_error(std::string("resampling failed: ") + error);
            out.resize(start + outDone * channels_);
            consumed += inDone;
            if (in == nullptr ? outDone == 0 : consumed == frames && outDone < room)
                break;
        }
    }

private:
    soxr_t handle_ = nullptr;
    double ratio_;
    std::size_t channels_;
};

/// Interleaved frames waiting to be used, first in first out.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t channelCount) : channels_(channelCount) {}
    void push(const double* frames, std::size_t count)
    {
        data_.insert(data_.end(), frames, frames + count * channels_);
    }
    void pushSilence(std::size_t count) { data_.insert(data_.end(), count * channels_, 0.0); }
    /// The next frame's samples, or null when empty; pop() drops it.
    const double* front() const { return head_ < data_.size() ? data_.data() + head_ : nullptr; }
    void pop()
    {
        head_ += channels_;
        if (head_ >= frameQueueCompactSamples && head_ * 2 >= data_.size()) {
            data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::size_t channels_;
    std::vector<double> data_;
    std::size_t head_ = 0;
};

/// decode → [resample up] → host blocks through the EngineFrame → drop the latency (aligned) →
/// [resample down] → [dry minus output] → encode, one chunk at a time. Samples pass as doubles;
/// the engine runs its 32-bit path unless the file is `wide` (32-bit integers, 64-bit float), whose
/// samples only the 64-bit path carries exactly. A failed write or a cancellation stops every step.
///
/// A plain render (32-bit path, no resampling, delta, meters or picture) goes the direct way: each
/// chunk is decoded as floats into one array per channel, host blocks run in place over it, and
/// the output arrays are encoded from where they lie. The samples and blocks are the same.
class Pipeline {
public:
    Pipeline(dsp::EngineFrame& engineFrame, HostBlockDriver& hostDriver, const RenderSettings& renderSettings,
             std::int32_t channelCount, std::int32_t fileRate, std::int32_t engineRate, bool wide,
             SoundWriter& soundWriter, const std::atomic<bool>* cancel, RenderPlot* renderPlot)
        : frame_(engineFrame), driver_(hostDriver), settings_(renderSettings), plot_(renderPlot),
          channels_(static_cast<std::size_t>(channelCount)),
          blockSamples_(static_cast<std::size_t>(settings_.blockSamples)), wide_(wide), writer_(soundWriter),
          cancel_(cancel), inputMeter_(fileRate, channelCount), outputMeter_(fileRate, channelCount), dry_(channels_)
    {
        if (fileRate != engineRate) {
            up_ = std::make_unique<Resampler>(fileRate, engineRate, channelCount);
            down_ = std::make_unique<Resampler>(engineRate, fileRate, channelCount);
        }
        direct_ = !wide_ && !up_ && !settings_.delta && !settings_.measureLevels && plot_ == nullptr;
        if (direct_) {
            // Whole host blocks per chunk, so that a chunk's blocks run where the chunk lies.
            chunkFrames_ = blockSamples_ * std::max<std::size_t>(1, directChunkFrames / blockSamples_);
            for (std::size_t c = 0; c < channels_; ++c) {
                narrowIn_[c].assign(chunkFrames_, 0.0f);
                narrowOut_[c].assign(chunkFrames_, 0.0f);
            }
        }
        for (std::size_t c = 0; c < channels_ && !direct_; ++c) {
            blockIn_[c].assign(blockSamples_, 0.0);
            blockOut_[c].assign(blockSamples_, 0.0);
            if (!wide_) {
                narrowIn_[c].assign(blockSamples_, 0.0f);
                narrowOut_[c].assign(blockSamples_, 0.0f);
            }
        }
        const double toFile = static_cast<double>(fileRate) / static_cast<double>(engineRate);
        outputLatency_ = settings_.raw ? std::llround(frame_.latencySamples() * toFile) : 0;
        tailAtFileRate_ = std::llround(frame_.tailSamples() * toFile);
        skipRemaining_ = settings_.raw ? 0 : frame_.latencySamples();
        // The dry signal the delta subtracts from: the input, behind the same delay as the output.
        if (settings_.delta)
            dry_.pushSilence(static_cast<std::size_t>(outputLatency_));
    }

    void feed(const double* frames, std::size_t count)
    {
        if (settings_.measureLevels)
            inputMeter_.add(frames, static_cast<std::int64_t>(count));
        if (plot_ != nullptr)
            plot_->addInput(frames, static_cast<std::int64_t>(count));
        inputFrames_ += static_cast<std::int64_t>(count);
        if (settings_.delta)
            dry_.push(frames, count);
        if (up_) {
            up_->process(frames, count, scratch_);
            engineFeed(scratch_.data(), scratch_.size() / channels_);
        } else {
            engineFeed(frames, count);
        }
    }

    /// The direct way is open to this render: feedDirect instead of feed.
    bool direct() const { return direct_; }

    /// Reads the next chunk of the file and renders it (direct way); the frames read, 0 at the end.
    std::int64_t feedDirect(SoundReader& reader)
    {
        float* into[2] = {nullptr, nullptr};
        for (std::size_t c = 0; c < channels_; ++c)
            into[c] = narrowIn_[c].data() + blockFill_;
        const std::int64_t got = reader.readFloats(into, static_cast<std::int64_t>(chunkFrames_ - blockFill_));
        if (got <= 0)
            return 0;
        inputFrames_ += got;
        renderChunk(blockFill_ + static_cast<std::size_t>(got));
        return got;
    }

    void finish()
    {
        if (direct_) {
            finishDirect();
            return;
        }
        if (up_) {
            up_->process(nullptr, 0, scratch_);
            engineFeed(scratch_.data(), scratch_.size() / channels_);
        }
        // What a host receives is the input plus its tail; the aligned output needs the latency flushed out.
        targetFrames_ = inputFrames_ + (settings_.raw ? tailAtFileRate_ : 0);
        std::int64_t flush = settings_.raw ? frame_.tailSamples() : frame_.latencySamples();
        const std::vector<double> silence(blockSamples_ * channels_, 0.0);
        while (flush > 0 && !stopped()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(flush, static_cast<std::int64_t>(blockSamples_)));
            engineFeed(silence.data(), n);
            flush -= static_cast<std::int64_t>(n);
        }
        if (blockFill_ > 0 && !stopped())
            runBlock(blockFill_);
        if (down_ && !stopped()) {
            down_->process(nullptr, 0, scratch_);
            sinkFeed(scratch_.data(), scratch_.size() / channels_);
        }
        const std::vector<double> zeros(blockSamples_ * channels_, 0.0);
        while (written_ < targetFrames_ && !stopped())
            sinkFeed(zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                                       targetFrames_ - written_, static_cast<std::int64_t>(blockSamples_))));
    }

    bool failed() const { return !error_.empty(); }
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }
    bool stopped() const { return failed() || cancelled(); }
    const std::string& failure() const { return error_; }
    std::int64_t framesIn() const { return inputFrames_; }
    std::int64_t framesOut() const { return written_; }
    std::int64_t rawLatency() const { return outputLatency_; }
    LevelSummary before() const { return inputMeter_.summary(); }
    LevelSummary after() const { return outputMeter_.summary(); }

private:
    /// Runs the whole host blocks of the first `frames` frames of the chunk, encodes their output
    /// and moves the rest (less than a block) to the front.
    void renderChunk(std::size_t frames)
    {
        const std::size_t whole = frames - frames % blockSamples_;
        for (std::size_t at = 0; at < whole && !stopped(); at += blockSamples_)
            runDirectBlock(at, blockSamples_);
        emitDirect(0, whole);
        blockFill_ = frames - whole;
        for (std::size_t c = 0; c < channels_; ++c)
            std::copy_n(narrowIn_[c].begin() + static_cast<std::ptrdiff_t>(whole), blockFill_, narrowIn_[c].begin());
    }

    void runDirectBlock(std::size_t at, std::size_t n)
    {
        const float* in[2] = {nullptr, nullptr};
        float* out[2] = {nullptr, nullptr};
        for (std::size_t c = 0; c < channels_; ++c) {
            in[c] = narrowIn_[c].data() + at;
            out[c] = narrowOut_[c].data() + at;
        }
        driver_.processBlock(in, out, static_cast<std::int32_t>(n));
    }

    /// Encodes the output frames [at, at + n) of the chunk, less what is still latency to drop.
    void emitDirect(std::size_t at, std::size_t n)
    {
        if (skipRemaining_ > 0) {
            const auto skip =
                static_cast<std::size_t>(std::min<std::int64_t>(skipRemaining_, static_cast<std::int64_t>(n)));
            skipRemaining_ -= static_cast<std::int64_t>(skip);
            at += skip;
            n -= skip;
        }
        const float* out[2] = {nullptr, nullptr};
        for (std::size_t c = 0; c < channels_; ++c)
            out[c] = narrowOut_[c].data() + at;
        sinkDirect(out, n);
    }

    void sinkDirect(const float* const* channels, std::size_t count)
    {
        if (stopped())
            return;
        count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), targetFrames_ - written_));
        if (count == 0)
            return;
        if (!writer_.writeFloats(channels, static_cast<std::int64_t>(count), error_))
            return;
        written_ += static_cast<std::int64_t>(count);
    }

    /// finish() of the direct way: the same silence behind the input, the same last partial block.
    void finishDirect()
    {
        targetFrames_ = inputFrames_ + (settings_.raw ? tailAtFileRate_ : 0);
        std::int64_t flush = settings_.raw ? frame_.tailSamples() : frame_.latencySamples();
        while (flush > 0 && !stopped()) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(flush, static_cast<std::int64_t>(chunkFrames_ - blockFill_)));
            for (std::size_t c = 0; c < channels_; ++c)
                std::fill_n(narrowIn_[c].begin() + static_cast<std::ptrdiff_t>(blockFill_), n, 0.0f);
            flush -= static_cast<std::int64_t>(n);
            renderChunk(blockFill_ + n);
        }
        if (blockFill_ > 0 && !stopped()) {
            runDirectBlock(0, blockFill_);
            emitDirect(0, blockFill_);
            blockFill_ = 0;
        }
        for (std::size_t c = 0; c < channels_; ++c)
            std::fill(narrowOut_[c].begin(), narrowOut_[c].end(), 0.0f);
        const float* zeros[2] = {narrowOut_[0].data(), channels_ > 1 ? narrowOut_[1].data() : nullptr};
        while (written_ < targetFrames_ && !stopped())
            sinkDirect(zeros, static_cast<std::size_t>(std::min<std::int64_t>(
                                  targetFrames_ - written_, static_cast<std::int64_t>(chunkFrames_))));
    }

    void engineFeed(const double* frames, std::size_t count)
    {
        std::size_t i = 0;
        while (i < count) {
            const std::size_t n = std::min(count - i, blockSamples_ - blockFill_);
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t c = 0; c < channels_; ++c)
                    blockIn_[c][blockFill_ + k] = frames[(i + k) * channels_ + c];
            blockFill_ += n;
            i += n;
            if (blockFill_ == blockSamples_)
                runBlock(blockSamples_);
        }
    }

    void runBlock(std::size_t n)
    {
        if (wide_) {
            const double* in[2] = {blockIn_[0].data(), blockIn_[1].data()};
            double* out[2] = {blockOut_[0].data(), blockOut_[1].data()};
            driver_.processBlock(in, out, static_cast<std::int32_t>(n));
        } else {
            for (std::size_t c = 0; c < channels_; ++c)
                std::copy_n(blockIn_[c].begin(), n, narrowIn_[c].begin()); // exact: the file's samples are floats
            const float* in[2] = {narrowIn_[0].data(), narrowIn_[1].data()};
            float* out[2] = {narrowOut_[0].data(), narrowOut_[1].data()};
            driver_.processBlock(in, out, static_cast<std::int32_t>(n));
            for (std::size_t c = 0; c < channels_; ++c)
                std::copy_n(narrowOut_[c].begin(), n, blockOut_[c].begin());
        }
        blockFill_ = 0;
        std::size_t first = 0;
        if (skipRemaining_ > 0) {
            first = static_cast<std::size_t>(std::min<std::int64_t>(skipRemaining_, static_cast<std::int64_t>(n)));
            skipRemaining_ -= static_cast<std::int64_t>(first);
        }
        if (first == n)
            return;
        interleaved_.resize((n - first) * channels_);
        for (std::size_t k = first; k < n; ++k)
            for (std::size_t c = 0; c < channels_; ++c)
                interleaved_[(k - first) * channels_ + c] = blockOut_[c][k];
        if (down_) {
            down_->process(interleaved_.data(), n - first, scratchDown_);
            sinkFeed(scratchDown_.data(), scratchDown_.size() / channels_);
        } else {
            sinkFeed(interleaved_.data(), n - first);
        }
    }

    void sinkFeed(const double* frames, std::size_t count)
    {
        if (stopped())
            return;
        count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count), targetFrames_ - written_));
        if (count == 0)
            return;
        const double* result = frames;
        if (settings_.delta) {
            deltaFrames_.resize(count * channels_);
            for (std::size_t k = 0; k < count; ++k) {
                const double* d = dry_.front();
                for (std::size_t c = 0; c < channels_; ++c) {
                    // The engine reads a non-finite input as silence, so the dry signal it removed from is 0 there.
                    const double x = d != nullptr ? dsp::finiteOrZero(d[c]) : 0.0;
                    const double removed = x - frames[k * channels_ + c];
                    deltaFrames_[k * channels_ + c] =
                        wide_ ? removed : static_cast<double>(static_cast<float>(removed));
                }
                if (d != nullptr)
                    dry_.pop();
            }
            result = deltaFrames_.data();
        }
        if (settings_.measureLevels)
            outputMeter_.add(result, static_cast<std::int64_t>(count));
        if (plot_ != nullptr) {
            // The picture sets the output against the input it came from: a raw output without
            // the latency in front and the tail behind.
            const std::int64_t first = std::max<std::int64_t>(0, outputLatency_ - written_);
            const std::int64_t last =
                std::min(static_cast<std::int64_t>(count), outputLatency_ + inputFrames_ - written_);
            if (last > first)
                plot_->addOutput(result + static_cast<std::size_t>(first) * channels_, last - first);
        }
        if (!writer_.write(result, static_cast<std::int64_t>(count), error_))
            return;
        written_ += static_cast<std::int64_t>(count);
    }

    dsp::EngineFrame& frame_;
    HostBlockDriver& driver_;
    const RenderSettings& settings_;
    RenderPlot* plot_; ///< null without --plot
    std::size_t channels_;
    std::size_t blockSamples_;
    bool wide_;
    bool direct_ = false;
    std::size_t chunkFrames_ = 0; ///< the direct way's chunk, a whole number of host blocks
    SoundWriter& writer_;
    const std::atomic<bool>* cancel_;
    LevelMeter inputMeter_;
    LevelMeter outputMeter_;
    FrameQueue dry_;
    std::unique_ptr<Resampler> up_;
    std::unique_ptr<Resampler> down_;
    std::array<std::vector<double>, 2> blockIn_;
    std::array<std::vector<double>, 2> blockOut_;
    std::array<std::vector<float>, 2> narrowIn_;
    std::array<std::vector<float>, 2> narrowOut_;
    std::size_t blockFill_ = 0;
    std::vector<double> scratch_;
    std::vector<double> scratchDown_;
    std::vector<double> interleaved_;
    std::vector<double> deltaFrames_;
    std::int64_t skipRemaining_ = 0;
    std::int64_t outputLatency_ = 0;
    std::int64_t tailAtFileRate_ = 0;
    std::int64_t inputFrames_ = 0;
    std::int64_t targetFrames_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t written_ = 0;
    std::string error_;
};

/// Where writing to `path` lands: the file a symbolic link points to, link by link (a relative
/// target is read from the link's folder), so that a link is written through and stays a link.
std::string followLinks(std::string path)
{
    constexpr int maxLinkHops = 40; // the system's own limit for a path
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(length));
        const auto slash = path.find_last_of('/');
        path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return path;
}

/// The temporary file beside the output: removed on destruction unless committed.
class TemporaryOutput {
public:
    ~TemporaryOutput()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    /// Creates it; returns the descriptor, or -1 with errno set.
    int create(const std::string& finalPath)
    {
        const auto slash = finalPath.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : finalPath.substr(0, slash == 0 ? 1 : slash);
        const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
        std::string pattern = dir + "/." + name + ".partial-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return -1;
        path_ = pattern;
        // mkstemp makes the file private; give it the mode of the file it replaces (a private file
        // stays private), or the permissions any new file gets.
        struct stat existing {};
        if (::stat(finalPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            ::fchmod(fd, existing.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
        }
        return fd;
    }
    /// Moves it into place; false with errno set when that fails.
    bool commit(const std::string& finalPath)
    {
        if (::rename(path_.c_str(), finalPath.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
};

RenderOutcome failure(int exitCode, std::string message)
{
    RenderOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.message = std::move(message);
    return outcome;
}

nlohmann::json levelsJson(const LevelSummary& s)
{
    const auto value = [](const std::optional<double>& db) -> nlohmann::json {
        if (!db)
            return nullptr;
        return std::round(*db * 100.0) / 100.0;
    };
    return {{"peakDb", value(s.peakDb)},
            {"rmsDb", value(s.rmsDb)},
            {"quietest10PercentDb", value(s.quietestTenthDb)},
            {"below40HzDb", value(s.below40HzDb)},
            {"band5To9kHzDb", value(s.band5To9kHzDb)}};
}

} // namespace

std::int32_t nearestEngineRate(std::int32_t sampleRateHz) noexcept
{
    const auto distance = [sampleRateHz](const dsp::EngineRate& rate) {
        return std::abs(static_cast<std::int64_t>(rate.sampleRateHz) - sampleRateHz);
    };
    std::int32_t best = dsp::engineRates[0].sampleRateHz;
    for (const dsp::EngineRate& rate : dsp::engineRates)
        if (distance(rate) <= std::abs(static_cast<std::int64_t>(best) - sampleRateHz))
            best = rate.sampleRateHz;
    return best;
}

namespace {

/// The input can be read and is not the output: the input is never overwritten.
std::optional<RenderOutcome> refusePaths(const std::string& inputPath, const std::string& outputPath)
{
    struct stat inputStat {};
    struct stat outputStat {};
    if (::stat(inputPath.c_str(), &inputStat) != 0)
        return failure(1, "cannot read '" + inputPath + "': " + std::strerror(errno) + " (check the name)");
    if (::stat(outputPath.c_str(), &outputStat) == 0 && outputStat.st_dev == inputStat.st_dev &&
        outputStat.st_ino == inputStat.st_ino)
        return failure(2, "'" + outputPath +
                              "' is the input file; name a different output (the input is never overwritten)");
    return std::nullopt;
}

/// Opens the input, which must be mono or stereo, and chooses the output's format for it.
std::optional<RenderOutcome> openInput(const std::string& inputPath, const std::string& outputPath,
                                       const RenderSettings& settings, SoundReader& reader, int& format)
{
    std::string error;
    if (!reader.open(inputPath, error))
        return failure(1, error);
    const std::int32_t channels = reader.channelCount();
    if (channels < 1 || channels > 2)
        return failure(
            1, "'" + inputPath + "' has " + std::to_string(channels) +
                   " channels; vexlo-render takes mono or stereo files (split it into mono or stereo files first)");
    const std::int32_t rate = reader.sampleRate();
    if (rate < minFileRateHz || rate > maxFileRateHz)
        return failure(2, "'" + inputPath + "' is at " + std::to_string(rate) + " Hz; vexlo-render takes " +
                              std::to_string(minFileRateHz) + " to " + std::to_string(maxFileRateHz) +
                              " Hz (resample the file first)");
    // As long as the input, and a raw output the engine's longest tail more.
    double tailSeconds = 0.0;
    for (const dsp::EngineRate& engine : dsp::engineRates)
        tailSeconds = std::max(tailSeconds, static_cast<double>(engine.tailSamples) / engine.sampleRateHz);
    const auto expectedFrames = reader.frameCount() + static_cast<std::int64_t>(std::ceil(tailSeconds * rate));
    const std::optional<int> chosen =
        chooseOutputFormat(reader.format(), outputPath, settings.width, channels, rate, expectedFrames, error);
    if (!chosen)
        return failure(2, error);
    format = *chosen;
    return std::nullopt;
}

/// Feeds the whole input through the pipeline, chunk by chunk, then flushes it; fills the frame
/// counts and levels of `report`.
std::optional<RenderOutcome> runPipeline(Pipeline& pipeline, SoundReader& reader, const std::string& inputPath,
                                         const std::string& outputPath, const RenderCallbacks& callbacks,
                                         RenderReport& report)
{
    const auto channels = static_cast<std::size_t>(reader.channelCount());
    std::vector<double> chunk(pipeline.direct() ? 0 : static_cast<std::size_t>(readChunkFrames) * channels);
    const double declared = static_cast<double>(std::max<std::int64_t>(1, reader.frameCount()));
    for (;;) {
        if (callbacks.cancel != nullptr && callbacks.cancel->load())
            return failure(1, "interrupted; nothing was written");
        if (pipeline.direct()) {
            if (pipeline.feedDirect(reader) <= 0)
                break;
        } else {
            const std::int64_t got = reader.read(chunk.data(), readChunkFrames);
            if (got <= 0)
                break;
            pipeline.feed(chunk.data(), static_cast<std::size_t>(got));
        }
        if (pipeline.failed())
            return failure(1, "cannot write '" + outputPath + "': " + pipeline.failure());
        if (callbacks.progress)
            callbacks.progress(std::min(1.0, static_cast<double>(pipeline.framesIn()) / declared));
    }
    pipeline.finish();
    if (pipeline.failed())
        return failure(1, "cannot write '" + outputPath + "': " + pipeline.failure());
    if (pipeline.cancelled())
        return failure(1, "interrupted; nothing was written");
    if (pipeline.framesIn() == 0)
        return failure(1, "'" + inputPath + "' holds no audio");
    report.inputFrames = pipeline.framesIn();
    report.outputFrames = pipeline.framesOut();
    report.outputLatencySamples = static_cast<std::int32_t>(pipeline.rawLatency());
    report.before = pipeline.before();
    report.after = pipeline.after();
    return std::nullopt;
}

/// The picture's caption: the file, the knob as set, the latency and the format.
PlotCaption plotCaption(const std::string& inputPath, const RenderSettings& settings, const dsp::EngineFrame& frame,
                        std::int32_t channels, std::int32_t fileRate, std::int32_t engineRate, std::int64_t frames)
{
    const auto slash = inputPath.find_last_of('/');
    PlotCaption caption;
    caption.title = slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
    std::string knob = "Vexlo " + oneknob::amountToText(settings.amount);
    if (settings.bypass)
        knob += ", bypassed";
    if (!settings.automation.empty())
        knob += ", then " + std::to_string(settings.automation.size()) + " automation points";
    char latency[160];
    std::snprintf(latency, sizeof latency, "latency %d samples at %d Hz (%.0f ms), %s", frame.latencySamples(),
                  engineRate, 1000.0 * frame.latencySamples() / engineRate,
                  settings.raw ? "in front of the raw output" : "compensated");
    char format[96];
    std::snprintf(format, sizeof format, "%.1f s, %s, %d Hz", static_cast<double>(frames) / fileRate,
                  channels == 1 ? "mono" : "stereo", fileRate);
    caption.details = knob + "  \u00b7  " + latency + "  \u00b7  " + format;
    caption.outputLabel = settings.delta ? "Removed (input - output), " + knob : "Output, " + knob;
    if (settings.delta)
        caption.levelLabel = "Level of what was removed, relative to the input, per 50 ms window";
    return caption;
}

} // namespace

RenderOutcome renderFile(const std::string& inputPath, const std::string& outputPath, const RenderSettings& settings,
                         const RenderCallbacks& callbacks)
{
    const auto started = std::chrono::steady_clock::now();
    if (auto refused = refusePaths(inputPath, outputPath))
        return *refused;
    std::string plotError;
    if (!settings.plotPath.empty() && !canWriteBeside(settings.plotPath, plotError))
        return failure(1, plotError);
    SoundReader reader;
    int format = 0;
    if (auto refused = openInput(inputPath, outputPath, settings, reader, format))
        return *refused;
    const std::int32_t channels = reader.channelCount();
    const std::int32_t fileRate = reader.sampleRate();
    const std::int32_t engineRate = nearestEngineRate(fileRate);
    if (engineRate != fileRate && callbacks.note)
        callbacks.note("note: '" + inputPath + "' is at " + std::to_string(fileRate) + " Hz; processing at " +
                       std::to_string(engineRate) + " Hz (resampled with libsoxr) and back to " +
                       std::to_string(fileRate) + " Hz");

    auto frame = std::make_unique<dsp::EngineFrame>();
    if (!frame->prepare(engineRate, settings.blockSamples, channels))
        return failure(1, "the engine could not be prepared for " + std::to_string(engineRate) + " Hz, " +
                              std::to_string(settings.blockSamples) + "-sample blocks (try a smaller --block)");
    HostBlockDriver driver(*frame, channels, scheduleAutomation(settings.automation, engineRate), settings.amount,
                           settings.bypass);

    TemporaryOutput temporary;
    const std::string target = followLinks(outputPath);
    const int fd = temporary.create(target);
    if (fd < 0)
        return failure(1, "cannot write beside '" + outputPath + "': " + std::strerror(errno) + " (check the folder)");
    SoundWriter writer;
    std::string error;
    if (!writer.open(fd, format, channels, fileRate, error))
        return failure(1, "cannot write '" + outputPath + "': " + error);

    RenderReport report;
    // A picture drawn for an output that then fails is removed with it.
    struct RemoveUnlessKept {
        std::string path;
        ~RemoveUnlessKept()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } drawnPlot;
    try {
        std::unique_ptr<RenderPlot> plot;
        if (!settings.plotPath.empty())
            plot = std::make_unique<RenderPlot>(fileRate, channels, reader.frameCount());
        Pipeline pipeline(*frame, driver, settings, channels, fileRate, engineRate, reader.wide(), writer,
                          callbacks.cancel, plot.get());
        if (auto failed = runPipeline(pipeline, reader, inputPath, outputPath, callbacks, report))
            return *failed;
        // The picture goes in place before the output does: when it cannot, neither is left.
        if (plot != nullptr && !writePng(plot->draw(plotCaption(inputPath, settings, *frame, channels, fileRate,
                                                                engineRate, report.inputFrames)),
                                         settings.plotPath, plotError))
            return failure(1, plotError);
        if (plot != nullptr)
            drawnPlot.path = settings.plotPath;
    } catch (const std::exception& e) {
        return failure(1, std::string("processing failed: ") + e.what());
    }
    if (!writer.close(error))
        return failure(1, "cannot write '" + outputPath + "': " + error);
    if (callbacks.cancel != nullptr && callbacks.cancel->load())
        return failure(1, "interrupted; nothing was written");
    if (!temporary.commit(target))
        return failure(1, "cannot write '" + outputPath + "': " + std::strerror(errno) + " (check the folder)");
    drawnPlot.path.clear();
    if (callbacks.progress)
        callbacks.progress(1.0);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.input = inputPath;
    report.output = outputPath;
    report.plot = settings.plotPath;
    report.channelCount = channels;
    report.sampleRateHz = fileRate;
    report.engineSampleRateHz = engineRate;
    report.latencySamples = frame->latencySamples();
    report.tailSamples = frame->tailSamples();
    report.processingSeconds = seconds;
    report.realTimeFactor = seconds > 0.0 ? static_cast<double>(report.inputFrames) / fileRate / seconds : 0.0;
    RenderOutcome done;
    done.report = report;
    return done;
}

std::string reportJson(const RenderReport& r, const RenderSettings& settings)
{
    const nlohmann::json j = {
        {"input", r.input},
        {"output", r.output},
        {"channels", r.channelCount},
        {"sampleRate", r.sampleRateHz},
        {"engineSampleRate", r.engineSampleRateHz},
        {"inputFrames", r.inputFrames},
        {"outputFrames", r.outputFrames},
        {"seconds", static_cast<double>(r.inputFrames) / r.sampleRateHz},
        {"amount", oneknob::amountToText(settings.amount)},
        {"bypass", settings.bypass},
        {"automationPoints", settings.automation.size()},
        {"blockSize", settings.blockSamples},
        {"alignment", settings.raw ? "raw" : "aligned"},
        {"delta", settings.delta},
        {"latencySamples", r.latencySamples},
        {"tailSamples", r.tailSamples},
        {"outputLatencySamples", r.outputLatencySamples},
        {"before", levelsJson(r.before)},
        {"after", levelsJson(r.after)},
        {"processingSeconds", std::round(r.processingSeconds * 1000.0) / 1000.0},
        {"speedRealTime", std::round(r.realTimeFactor * 10.0) / 10.0},
        {"plot", r.plot.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.plot)},
    };
    return j.dump();
}

} // namespace zel::render
