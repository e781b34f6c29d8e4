#include "tools/vexlo-render/spectrogram.h"

#include "dsp/dsp_helpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel::render {
namespace {

/// The shortest frame that still separates 20 Hz from 40 Hz: at least 80 ms (4096 at 44.1 and
/// 48 kHz, 8192 at 88.2 and 96 kHz).
int pictureFrameSize(double sampleRateHz)
{
    int n = 64;
    while (static_cast<double>(n) < 0.08 * sampleRateHz && n < (1 << 16))
        n *= 2;
    return n;
}

/// A long file takes a hop of half a frame: a Hann window still weighs every sample the same at
/// that overlap, and the analysis costs half. 32 frames per column are plenty to average.
constexpr std::int64_t quarterHopFramesPerColumn = 32;

/// Silence on the level scale: a window quieter than this in the input has no level change.
constexpr double silentMeanSquare = 1e-10; // -100 dBFS
constexpr double levelFloor = 1e-12;       // -120 dBFS

} // namespace

Spectrogram::Spectrogram(double sampleRateHz, int channelCount, int rowCount, int columnTarget,
                         std::int64_t expectedFrames)
    : sampleRateHz_(sampleRateHz > 0.0 ? sampleRateHz : 48000.0), channelCount_(std::clamp(channelCount, 1, 2)),
      rowCount_(std::max(1, rowCount)), columnTarget_(std::max(1, columnTarget)),
      frameSize_(pictureFrameSize(sampleRateHz_)), hopSamples_(frameSize_ / 4)
{
    if (expectedFrames > quarterHopFramesPerColumn * columnTarget_ * hopSamples_)
        hopSamples_ = frameSize_ / 2;
    const auto n = static_cast<std::size_t>(frameSize_);
    // Periodic Hann window: Σ w = N/2, so a sine of amplitude A peaks at |X| = A·N/4.
    window_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    fft_.prepare(frameSize_);
    packed_.assign(n, {});
    second_.assign(n / 2 + 1, {});
    binPowers_.assign(n / 2 + 1, 0.0);
    rowPowers_.assign(static_cast<std::size_t>(rowCount_), 0.0);
    history_.assign(static_cast<std::size_t>(channelCount_), std::vector<double>(n, 0.0));
    // Frame k is centred on the middle of samples k·hop .. (k + 1)·hop, so column c spans exactly
    // c·columnSamples() .. (c + 1)·columnSamples(): the frames start half a frame less half a hop
    // before the file, in silence.
    historyFill_ = frameSize_ / 2 - static_cast<int>(hopSamples_ / 2);

    const int half = frameSize_ / 2;
    const double binHz = sampleRateHz_ / frameSize_;
    rowStart_.push_back(0);
    for (int r = 0; r < rowCount_; ++r) {
        const double low = rowEdgeHz(r);
        const double high = rowEdgeHz(r + 1);
        const int first = std::max(1, static_cast<int>(std::ceil(low / binHz)));
        int last = std::min(half, static_cast<int>(std::ceil(high / binHz)) - 1);
        if (r == rowCount_ - 1)
            last = half;
        if (last >= first) {
            for (int k = first; k <= last; ++k) {
                bins_.push_back(k);
                weights_.push_back(1.0 / (last - first + 1));
            }
        } else {
            const double position = std::min(std::sqrt(low * high) / binHz, static_cast<double>(half));
            const int below = std::min(static_cast<int>(position), half - 1);
            const double fraction = position - below;
            bins_.push_back(below);
            weights_.push_back(1.0 - fraction);
            bins_.push_back(below + 1);
            weights_.push_back(fraction);
        }
        rowStart_.push_back(static_cast<int>(bins_.size()));
    }
    columns_.assign(static_cast<std::size_t>(2 * columnTarget_) * static_cast<std::size_t>(rowCount_), 0.0);
    columnFrames_.assign(static_cast<std::size_t>(2 * columnTarget_), 0);
}

double Spectrogram::rowEdgeHz(int row) const noexcept
{
    const double top = std::max(highestHz(), 2.0 * spectrogramLowestHz);
    return spectrogramLowestHz * std::pow(top / spectrogramLowestHz, static_cast<double>(row) / rowCount_);
}

double Spectrogram::power(int column, int row) const noexcept
{
    const auto c = static_cast<std::size_t>(column);
    const int count = columnFrames_[c];
    if (count == 0)
        return 0.0;
    return columns_[c * static_cast<std::size_t>(rowCount_) + static_cast<std::size_t>(row)] / count;
}

void Spectrogram::add(const float* interleaved, std::int64_t frames)
{
    if (finished_)
        return;
    const auto channels = static_cast<std::size_t>(channelCount_);
    framesAdded_ += std::max<std::int64_t>(0, frames);
    std::int64_t done = 0;
    while (done < frames) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames - done, frameSize_ - historyFill_));
        for (std::size_t c = 0; c < channels; ++c) {
            double* to = history_[c].data() + historyFill_;
            const float* from = interleaved + static_cast<std::size_t>(done) * channels + c;
            for (std::size_t i = 0; i < n; ++i)
                to[i] = dsp::finiteOrZero(static_cast<double>(from[i * channels]));
        }
        historyFill_ += static_cast<int>(n);
        done += static_cast<std::int64_t>(n);
        if (historyFill_ == frameSize_)
            analyseFrame();
    }
}

void Spectrogram::finish()
{
    if (finished_)
        return;
    // Every sample belongs to one frame's hop: frames until the last sample's hop is covered.
    const std::int64_t needed = (framesAdded_ + hopSamples_ - 1) / hopSamples_;
    while (framesAnalysed_ + (pendingMono_ ? 1 : 0) < needed) {
        for (auto& h : history_)
            std::fill(h.begin() + historyFill_, h.end(), 0.0);
        historyFill_ = frameSize_;
        analyseFrame();
    }
    if (pendingMono_)
        transformPending(false);
    finished_ = true;
}

void Spectrogram::analyseFrame()
{
    const auto n = static_cast<std::size_t>(frameSize_);
    if (channelCount_ == 2) {
        // Both channels in one transform: left in the real part, right in the imaginary part.
        for (std::size_t i = 0; i < n; ++i)
            packed_[i] = {window_[i] * history_[0][i], window_[i] * history_[1][i]};
        fft_.forward(packed_.data());
        dsp::unpackTwoRealSpectra(packed_.data(), second_.data(), frameSize_);
        accumulate(packed_.data(), second_.data());
    } else if (!pendingMono_) {
        for (std::size_t i = 0; i < n; ++i)
            packed_[i] = {window_[i] * history_[0][i], 0.0};
        pendingMono_ = true;
    } else {
        // Two successive mono frames share one transform the same way.
        for (std::size_t i = 0; i < n; ++i)
            packed_[i].imag(window_[i] * history_[0][i]);
        transformPending(true);
    }
    const auto hop = static_cast<std::size_t>(hopSamples_);
    for (auto& h : history_)
        std::copy(h.begin() + static_cast<std::ptrdiff_t>(hop), h.end(), h.begin());
    historyFill_ = frameSize_ - static_cast<int>(hop);
}

void Spectrogram::transformPending(bool pairComplete)
{
    fft_.forward(packed_.data());
    dsp::unpackTwoRealSpectra(packed_.data(), second_.data(), frameSize_);
    accumulate(packed_.data(), nullptr);
    if (pairComplete)
        accumulate(second_.data(), nullptr);
    pendingMono_ = false;
}

void Spectrogram::accumulate(const std::complex<double>* spectrumA, const std::complex<double>* spectrumB)
{
    // Relative to a full-scale sine: |X|² · 16 / N², averaged over the channels.
    const double n = static_cast<double>(frameSize_);
    const double scale = (spectrumB != nullptr ? 8.0 : 16.0) / (n * n);
    for (std::size_t k = 0; k < binPowers_.size(); ++k) {
        // The frames were made finite, so no power overflows.
        double p = std::norm(spectrumA[k]);
        if (spectrumB != nullptr)
            p += std::norm(spectrumB[k]);
        binPowers_[k] = p * scale;
    }
    for (int r = 0; r < rowCount_; ++r) {
        double sum = 0.0;
        for (int k = rowStart_[static_cast<std::size_t>(r)]; k < rowStart_[static_cast<std::size_t>(r) + 1]; ++k)
            sum += weights_[static_cast<std::size_t>(k)] *
                   binPowers_[static_cast<std::size_t>(bins_[static_cast<std::size_t>(k)])];
        rowPowers_[static_cast<std::size_t>(r)] = sum;
    }
    appendRowPowers(rowPowers_);
    ++framesAnalysed_;
}

void Spectrogram::appendRowPowers(const std::vector<double>& rowPowers)
{
    const auto rows = static_cast<std::size_t>(rowCount_);
    if (columnCount_ == 0 || columnFrames_[static_cast<std::size_t>(columnCount_ - 1)] == framesPerColumn_) {
        if (columnCount_ == 2 * columnTarget_) {
            // Full: merge neighbours in pairs; every column is then twice as long (and full).
            for (std::size_t c = 0; c < static_cast<std::size_t>(columnTarget_); ++c) {
                for (std::size_t r = 0; r < rows; ++r)
                    columns_[c * rows + r] = columns_[2 * c * rows + r] + columns_[(2 * c + 1) * rows + r];
                columnFrames_[c] = columnFrames_[2 * c] + columnFrames_[2 * c + 1];
            }
            std::fill(columns_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(columnTarget_) * rows),
                      columns_.end(), 0.0);
            std::fill(columnFrames_.begin() + columnTarget_, columnFrames_.end(), 0);
            columnCount_ = columnTarget_;
            framesPerColumn_ *= 2;
        }
        ++columnCount_;
    }
    const auto c = static_cast<std::size_t>(columnCount_ - 1);
    for (std::size_t r = 0; r < rows; ++r)
        columns_[c * rows + r] += rowPowers[r];
    ++columnFrames_[c];
}

double LevelChange::Column::meanDb() const noexcept
{
    if (!(inputEnergy > 0.0))
        return 0.0;
    return 10.0 * std::log10(std::max(outputEnergy, inputEnergy * levelFloor) / inputEnergy);
}

LevelChange::LevelChange(double sampleRateHz, int channelCount, int columnTarget, int histogramBins, double topDb,
                         double bottomDb)
    : channelCount_(std::clamp(channelCount, 1, 2)), columnTarget_(std::max(1, columnTarget)),
      histogramBins_(std::max(1, histogramBins)), topDb_(topDb), bottomDb_(bottomDb < topDb ? bottomDb : topDb - 1.0),
      windowFrames_(std::max<std::int64_t>(1, std::llround(0.05 * sampleRateHz)))
{
    columns_.reserve(static_cast<std::size_t>(2 * columnTarget_));
    counts_.assign(static_cast<std::size_t>(2 * columnTarget_) * static_cast<std::size_t>(histogramBins_), 0);
}

template <typename WindowDone>
void LevelChange::addFrames(const float* interleaved, std::int64_t frames, double& squares, std::int64_t& fill,
                            WindowDone windowDone)
{
    const auto channels = static_cast<std::size_t>(channelCount_);
    std::int64_t done = 0;
    while (done < frames) {
        const std::int64_t n = std::min(frames - done, windowFrames_ - fill);
        const float* from = interleaved + static_cast<std::size_t>(done) * channels;
        double sum = squares;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * channels; ++i) {
            const double x = dsp::finiteOrZero(static_cast<double>(from[i]));
            sum += x * x;
        }
        squares = sum;
        fill += n;
        done += n;
        if (fill == windowFrames_) {
            const double meanSquare = squares / static_cast<double>(windowFrames_ * channelCount_);
            squares = 0.0;
            fill = 0;
            windowDone(meanSquare);
        }
    }
}

void LevelChange::addInput(const float* interleaved, std::int64_t frames)
{
    addFrames(interleaved, frames, inputSquares_, inputFill_, [this](double meanSquare) {
        inputWindows_.push_back(meanSquare);
        pairWindows();
    });
}

void LevelChange::addOutput(const float* interleaved, std::int64_t frames)
{
    addFrames(interleaved, frames, outputSquares_, outputFill_, [this](double meanSquare) {
        outputWindows_.push_back(meanSquare);
        pairWindows();
    });
}

void LevelChange::pairWindows()
{
    // Window k of the output goes with window k of the input, whichever arrives first.
    while (!inputWindows_.empty() && !outputWindows_.empty()) {
        appendWindow(inputWindows_.front(), outputWindows_.front());
        inputWindows_.pop_front();
        outputWindows_.pop_front();
    }
}

void LevelChange::appendWindow(double inputMeanSquare, double outputMeanSquare)
{
    if (columns_.empty() || windowsInLast_ == windowsPerColumn_) {
        if (static_cast<int>(columns_.size()) == 2 * columnTarget_) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(columnTarget_); ++c) {
                const Column& a = columns_[2 * c];
                const Column& b = columns_[2 * c + 1];
                Column merged;
                merged.windows = a.windows + b.windows;
                merged.lowestDb = a.windows == 0   ? b.lowestDb
                                  : b.windows == 0 ? a.lowestDb
                                                   : std::min(a.lowestDb, b.lowestDb);
                merged.highestDb = a.windows == 0   ? b.highestDb
                                   : b.windows == 0 ? a.highestDb
                                                    : std::max(a.highestDb, b.highestDb);
                merged.inputEnergy = a.inputEnergy + b.inputEnergy;
                merged.outputEnergy = a.outputEnergy + b.outputEnergy;
                columns_[c] = merged;
                const auto bins = static_cast<std::size_t>(histogramBins_);
                for (std::size_t k = 0; k < bins; ++k)
                    counts_[c * bins + k] = counts_[2 * c * bins + k] + counts_[(2 * c + 1) * bins + k];
            }
            std::fill(counts_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(columnTarget_) *
                                                                    static_cast<std::size_t>(histogramBins_)),
                      counts_.end(), 0u);
            columns_.resize(static_cast<std::size_t>(columnTarget_));
            windowsPerColumn_ *= 2;
        }
        columns_.emplace_back();
        windowsInLast_ = 0;
    }
    ++windowsInLast_;
    if (!(inputMeanSquare > silentMeanSquare))
        return;
    Column& column = columns_.back();
    const double changeDb = 10.0 * std::log10(std::max(outputMeanSquare, levelFloor) / inputMeanSquare);
    column.lowestDb = column.windows == 0 ? changeDb : std::min(column.lowestDb, changeDb);
    column.highestDb = column.windows == 0 ? changeDb : std::max(column.highestDb, changeDb);
    ++column.windows;
    const double position = (topDb_ - changeDb) / (topDb_ - bottomDb_) * histogramBins_;
    const int bin = std::clamp(static_cast<int>(std::floor(position)), 0, histogramBins_ - 1);
    ++counts_[(columns_.size() - 1) * static_cast<std::size_t>(histogramBins_) + static_cast<std::size_t>(bin)];
    column.inputEnergy += inputMeanSquare;
    column.outputEnergy += outputMeanSquare;
}

} // namespace zel::render
