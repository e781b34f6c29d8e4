#pragma once
// The analyses behind a render's picture, fed while the render streams. Memory stays bounded for a
// file of any length: time is kept in at most 2·columnTarget columns, and whenever they fill up
// neighbouring columns are merged in pairs, so each column then spans twice the time.
//
// Spectrogram: Hann-windowed frames of the engine's own FFT, of at least 80 ms so that the
// octave from 20 to 40 Hz still shows, reduced to rows on a logarithmic frequency axis from 20 Hz
// to the Nyquist frequency, each row the mean power of the bins inside it (or, where a row is
// narrower than a bin, the power interpolated between the two nearest bins).
//
// Level change: output minus input level in dB per 50 ms window, windows matched by position.

#include "dsp/fft.h"

#include <complex>
#include <cstdint>
#include <deque>
#include <vector>

namespace zel::render {

inline constexpr double spectrogramLowestHz = 20.0;

class Spectrogram {
public:
    /// `expectedFrames` is the length the file declares (0 when unknown); a long file is analysed
    /// with half-overlapping frames instead of quarter-overlapping ones to stay fast.
    Spectrogram(double sampleRateHz, int channelCount, int rowCount, int columnTarget, std::int64_t expectedFrames);

    /// `frames` interleaved frames of `channelCount` samples; non-finite samples count as 0.
    void add(const float* interleaved, std::int64_t frames);
    /// Analyses the last frames (the end padded with silence). Further add() calls are ignored.
    void finish();

    std::int64_t frames() const noexcept { return framesAdded_; }
    double sampleRateHz() const noexcept { return sampleRateHz_; }
    int rowCount() const noexcept { return rowCount_; }
    int columnCount() const noexcept { return columnCount_; }
    /// Samples (per channel) one column spans; the first column starts at the file's first sample.
    std::int64_t columnSamples() const noexcept { return hopSamples_ * framesPerColumn_; }
    /// Mean power of a row in a column relative to a full-scale sine (1 is 0 dB), channels averaged.
    double power(int column, int row) const noexcept;
    /// The edges of row `row` (row 0 is the lowest); row r spans rowEdgeHz(r) to rowEdgeHz(r + 1).
    double rowEdgeHz(int row) const noexcept;
    double highestHz() const noexcept { return sampleRateHz_ / 2.0; }
    int frameSize() const noexcept { return frameSize_; }
    std::int64_t hopSamples() const noexcept { return hopSamples_; }

private:
    void analyseFrame();
    void transformPending(bool pairComplete);
    void accumulate(const std::complex<double>* spectrumA, const std::complex<double>* spectrumB);
    void appendRowPowers(const std::vector<double>& rowPowers);

    double sampleRateHz_;
    int channelCount_;
    int rowCount_;
    int columnTarget_;
    int frameSize_;
    std::int64_t hopSamples_;
    std::vector<double> window_;
    dsp::Fft fft_;
    // Row reduction as a sparse matrix: row r sums weights_[k] · P[bins_[k]] for k in rowStart_[r]..rowStart_[r+1].
    std::vector<int> rowStart_;
    std::vector<int> bins_;
    std::vector<double> weights_;
    std::vector<std::vector<double>> history_; // per channel: the last frameSize_ samples
    int historyFill_;
    std::vector<std::complex<double>> packed_;
    std::vector<std::complex<double>> second_;
    bool pendingMono_ = false; // a mono frame waits in packed_ to share a transform with the next
    std::vector<double> rowPowers_;
    std::vector<double> binPowers_;
    std::vector<double> columns_; // columnCount_ × rowCount_ sums of frame row powers
    std::vector<int> columnFrames_;
    int columnCount_ = 0;
    int framesPerColumn_ = 1;
    std::int64_t framesAdded_ = 0;
    std::int64_t framesAnalysed_ = 0;
    bool finished_ = false;
};

class LevelChange {
public:
    /// Each column also counts its windows' changes in `histogramBins` equal steps from `topDb`
    /// (bin 0) down to `bottomDb`; changes outside count in the first or last bin.
    LevelChange(double sampleRateHz, int channelCount, int columnTarget, int histogramBins, double topDb,
                double bottomDb);

    void addInput(const float* interleaved, std::int64_t frames);
    void addOutput(const float* interleaved, std::int64_t frames);

    struct Column {
        int windows = 0;      ///< 50 ms windows with a level in the input (above -100 dBFS)
        double lowestDb = 0;  ///< the smallest change of those windows
        double highestDb = 0; ///< the largest
        double inputEnergy = 0;
        double outputEnergy = 0;
        /// The change of the whole column: output energy over input energy, in dB.
        double meanDb() const noexcept;
    };
    std::int64_t windowFrames() const noexcept { return windowFrames_; }
    /// Samples one column spans.
    std::int64_t columnSamples() const noexcept { return windowFrames_ * windowsPerColumn_; }
    int columnCount() const noexcept { return static_cast<int>(columns_.size()); }
    const Column& column(int index) const noexcept { return columns_[static_cast<std::size_t>(index)]; }
    int histogramBins() const noexcept { return histogramBins_; }
    /// Windows of a column whose change fell in `bin`.
    std::uint32_t count(int column, int bin) const noexcept
    {
        return counts_[static_cast<std::size_t>(column) * static_cast<std::size_t>(histogramBins_) +
                       static_cast<std::size_t>(bin)];
    }

private:
    /// Adds frames to one side's running window; calls windowDone(mean square) as each window closes.
    template <typename WindowDone>
    void addFrames(const float* interleaved, std::int64_t frames, double& squares, std::int64_t& fill,
                   WindowDone windowDone);
    void appendWindow(double inputMeanSquare, double outputMeanSquare);

    int channelCount_;
    int columnTarget_;
    int histogramBins_;
    double topDb_;
    double bottomDb_;
    std::int64_t windowFrames_;
    double inputSquares_ = 0;
    std::int64_t inputFill_ = 0;
    double outputSquares_ = 0;
    std::int64_t outputFill_ = 0;
    void pairWindows();
    // Windows of one side whose window of the other side has not arrived yet (in a render the
    // output runs behind the input, but near the end it can overtake what is still queued).
    std::deque<double> inputWindows_;
    std::deque<double> outputWindows_;
    std::vector<Column> columns_;
    std::vector<std::uint32_t> counts_; // 2·columnTarget_ × histogramBins_
    std::int64_t windowsPerColumn_ = 1;
    std::int64_t windowsInLast_ = 0;
};

} // namespace zel::render
