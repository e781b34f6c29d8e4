#pragma once
// The picture of one render: the input's and the output's spectrograms one above the other (time
// aligned, logarithmic frequency axis from 20 Hz to the Nyquist frequency, one colour scale over a
// fixed dB range), below them the level change per 50 ms window (output minus input), and a
// caption. Fed while the render streams; the picture is always the same size, whatever the length
// of the file, and the same signals give the same pixels.
//
// The analyses run on a thread of their own, beside the engine, so a long render takes hardly
// longer with a picture: the caller's add calls only copy the samples into a short queue of chunks
// (and wait when it is full), the thread takes them in order.

#include "tools/vexlo-render/plot_image.h"
#include "tools/vexlo-render/spectrogram.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::render {

struct PlotCaption {
    std::string title;                                                        ///< the file name
    std::string details;                                                      ///< knob setting, latency, format
    std::string outputLabel = "Output";                                       ///< what the second panel shows
    std::string levelLabel = "Level change, output - input per 50 ms window"; ///< the third panel's title
};

/// The fixed scales, as the picture's axes state them.
inline constexpr double plotTopDb = -20.0;     ///< brightest colour; a full-scale sine is 0 dB
inline constexpr double plotBottomDb = -120.0; ///< darkest colour, and silence
inline constexpr double levelTopDb = 6.0;
inline constexpr double levelBottomDb = -66.0;

/// Where the parts of the picture lie, in pixels.
struct PlotLayout {
    static constexpr int width = 1200;
    static constexpr int height = 784;
    static constexpr int plotLeft = 76;
    static constexpr int plotWidth = 1024;
    static constexpr int spectrumHeight = 240;
    static constexpr int inputTop = 80;
    static constexpr int outputTop = 348;
    static constexpr int levelTop = 616;
    static constexpr int levelHeight = 120;
};

class RenderPlot {
public:
    /// `expectedFrames`: the length the file declares, 0 when unknown (only a speed hint).
    RenderPlot(double sampleRateHz, int channelCount, std::int64_t expectedFrames);
    ~RenderPlot();
    RenderPlot(const RenderPlot&) = delete;
    RenderPlot& operator=(const RenderPlot&) = delete;

    /// One thread feeds both, the render's; samples added after draw() are ignored.
    template <typename Sample>
    void addInput(const Sample* interleaved, std::int64_t frames);
    /// The output aligned with the input (latency removed).
    template <typename Sample>
    void addOutput(const Sample* interleaved, std::int64_t frames);

    /// Waits for the analyses, finishes them and draws the picture. Throws std::runtime_error when
    /// the analysis thread failed (out of memory).
    Image draw(const PlotCaption& caption);

    /// The analyses, once draw() has returned.
    const Spectrogram& inputSpectrogram() const noexcept { return input_; }
    const Spectrogram& outputSpectrogram() const noexcept { return output_; }
    const LevelChange& levelChange() const noexcept { return level_; }

private:
    struct Chunk {
        bool output = false;
        std::int64_t frames = 0;
        std::vector<float> samples;
    };
    template <typename Sample>
    void stage(bool output, const Sample* interleaved, std::int64_t frames);
    void enqueue(bool output);
    void analyse();
    void stop();

    int channelCount_;
    std::array<std::vector<float>, 2> staging_; // input, output: the render's thread only
    // Written by the analysis thread only, until stop() has joined it.
    Spectrogram input_;
    Spectrogram output_;
    LevelChange level_;
    bool failed_ = false;
    // Shared between the two threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_;
    std::vector<std::vector<float>> spare_; // buffers of analysed chunks, for the next ones
    bool closing_ = false;
    std::thread worker_;
};

/// The colour the picture gives a spectrum level (clamped to the scale).
Colour spectrumColour(double levelDb) noexcept;

} // namespace zel::render
