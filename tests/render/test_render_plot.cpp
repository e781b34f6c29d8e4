// The render picture in-process: what a known signal looks like in it (a tone is one bright line
// at its frequency, silence the bottom of the scale, the input and output panels aligned in time),
// its fixed size for any length, the level change, and PNG bytes that depend only on the signals.
#include "tools/vexlo-render/plot_font.h"
#include "tools/vexlo-render/plot_image.h"
#include "tools/vexlo-render/render_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel::render {
namespace {

using L = PlotLayout;
namespace fs = std::filesystem;

std::vector<float> tone(double rate, int channels, double seconds, double hz, double amplitude)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return samples;
}

/// Feeds the same signal as input and output, in chunks of `chunk` frames.
Image drawOf(const std::vector<float>& samples, double rate, int channels, std::int64_t chunk = 4096,
             const std::vector<float>* output = nullptr)
{
    const std::vector<float>& out = output != nullptr ? *output : samples;
    const auto frames = static_cast<std::int64_t>(samples.size()) / channels;
    RenderPlot plot(rate, channels, frames);
    for (std::int64_t i = 0; i < frames; i += chunk) {
        const std::int64_t n = std::min(chunk, frames - i);
        plot.addInput(samples.data() + i * channels, n);
        plot.addOutput(out.data() + i * channels, n);
    }
    return plot.draw({"test.wav", "Vexlo Auto", "Output"});
}

/// The level change's histogram bin of a change in dB (one per row of its panel).
int histogramBin(double changeDb)
{
    return static_cast<int>(std::floor((levelTopDb - changeDb) / (levelTopDb - levelBottomDb) * L::levelHeight));
}

/// Lightness of a pixel as a number (the colour scale rises in every channel's sum).
int brightness(Colour c) { return c.red + c.green + c.blue; }

/// The row of a panel where `hz` lies.
int rowOf(double hz, double rate, int top)
{
    const double octaves = std::log2(rate / 2.0 / spectrogramLowestHz);
    return top + L::spectrumHeight - 1 -
           static_cast<int>(std::lround(std::log2(hz / spectrogramLowestHz) / octaves * (L::spectrumHeight - 1)));
}

TEST(RenderPlot, ToneIsOneBrightLineAtItsFrequencyInBothPanels)
{
    const struct {
        double rate;
        int channels;
        double hz;
    } cases[] = {{48000, 1, 1000}, {48000, 2, 50}, {44100, 1, 15000}, {96000, 2, 250}, {22050, 1, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, tone " +
                     std::to_string(c.hz));
        // -26 dBFS: below the top of the scale, so the line has one brightest row.
        const Image image = drawOf(tone(c.rate, c.channels, 3.0, c.hz, 0.05), c.rate, c.channels);
        for (const int top : {L::inputTop, L::outputTop}) {
            const int expected = rowOf(c.hz, c.rate, top);
            for (const int px : {L::plotWidth / 4, L::plotWidth / 2, 3 * L::plotWidth / 4}) {
                const int x = L::plotLeft + px;
                int brightest = top;
                for (int y = top; y < top + L::spectrumHeight; ++y)
                    if (brightness(image.pixel(x, y)) > brightness(image.pixel(x, brightest)))
                        brightest = y;
                // Within the distance from a low tone to the nearest bin (a tenth of an octave).
                EXPECT_NEAR(brightest, expected, 3) << "panel at " << top << ", x " << x;
                // A row's level is the mean of its bins, so high up, where a row holds many bins, a
                // tone reads lower (15 kHz: some 14 dB).
                EXPECT_GT(brightness(image.pixel(x, expected)), brightness(spectrumColour(-45.0)));
                // A third of the height away (three octaves) the window's leakage is 75 dB down.
                for (const int y : {expected - L::spectrumHeight / 3, expected + L::spectrumHeight / 3})
                    if (y >= top && y < top + L::spectrumHeight) {
                        EXPECT_LE(brightness(image.pixel(x, y)), brightness(spectrumColour(-100.0))) << "row " << y;
                    }
            }
        }
    }
}

TEST(RenderPlot, SilenceIsTheBottomOfTheScaleAndHasNoLevelChange)
{
    std::vector<float> silence(48000 * 2, 0.0f);
    silence[1000] = std::numeric_limits<float>::quiet_NaN(); // read as silence, as the engine reads it
    silence[5001] = std::numeric_limits<float>::infinity();
    RenderPlot plot(48000, 2, 48000);
    plot.addInput(silence.data(), 48000);
    plot.addOutput(silence.data(), 48000);
    const Image image = plot.draw({"silence.wav", "", "Output"});
    for (const int top : {L::inputTop, L::outputTop})
        for (int y = top; y < top + L::spectrumHeight; ++y)
            for (int x = L::plotLeft; x < L::plotLeft + L::plotWidth; ++x)
                ASSERT_EQ(image.pixel(x, y), spectrumColour(plotBottomDb)) << x << ", " << y;
    ASSERT_GT(plot.levelChange().columnCount(), 0);
    for (int c = 0; c < plot.levelChange().columnCount(); ++c)
        EXPECT_EQ(plot.levelChange().column(c).windows, 0);
}

TEST(RenderPlot, InputAndOutputPanelsAreAlignedInTime)
{
    // A burst of tone from 2.0 to 2.5 s of a 4 s file lies at the same columns in both panels,
    // centred on 2.25 s; the output is the input 20 dB down, which the level change shows.
    const double rate = 48000;
    std::vector<float> input(static_cast<std::size_t>(4 * rate), 0.0f);
    const std::vector<float> burst = tone(rate, 1, 0.5, 2000, 0.5);
    std::copy(burst.begin(), burst.end(), input.begin() + static_cast<std::ptrdiff_t>(2 * rate));
    std::vector<float> output(input);
    for (float& x : output)
        x *= 0.1f;
    RenderPlot plot(rate, 1, static_cast<std::int64_t>(input.size()));
    // The output comes behind the input, as in a render, but overtakes it near the end.
    const auto frames = static_cast<std::int64_t>(input.size());
    plot.addInput(input.data(), 30000);
    plot.addOutput(output.data(), 10000);
    plot.addInput(input.data() + 30000, 70000); // to 2.08 s, into the burst
    plot.addOutput(output.data() + 10000, frames - 10000);
    plot.addInput(input.data() + 100000, frames - 100000);
    const Image image = plot.draw({"burst.wav", "", "Output"});
    for (const int top : {L::inputTop, L::outputTop}) {
        const int y = rowOf(2000, rate, top);
        int first = -1;
        int last = -1;
        for (int px = 0; px < L::plotWidth; ++px) {
            if (brightness(image.pixel(L::plotLeft + px, y)) <= brightness(spectrumColour(-60.0)))
                continue;
            if (first < 0)
                first = px;
            last = px;
        }
        // Centred on the burst, at least as long as it, at most half an analysis frame (85 ms, 11
        // columns) longer at each end.
        EXPECT_NEAR((first + last) / 2.0, 2.25 / 4.0 * L::plotWidth, 1.0) << "panel at " << top;
        EXPECT_GE(last - first, 0.5 / 4.0 * L::plotWidth - 2) << "panel at " << top;
        EXPECT_LE(last - first, 0.5 / 4.0 * L::plotWidth + 2 * 11 + 2) << "panel at " << top;
    }
    const LevelChange& level = plot.levelChange();
    int measured = 0;
    for (int c = 0; c < level.columnCount(); ++c) {
        if (level.column(c).windows == 0)
            continue;
        ++measured;
        EXPECT_NEAR(level.column(c).meanDb(), -20.0, 0.01);
        EXPECT_NEAR(level.column(c).lowestDb, -20.0, 0.01);
        EXPECT_NEAR(level.column(c).highestDb, -20.0, 0.01);
        EXPECT_EQ(level.count(c, histogramBin(-20.0)), static_cast<std::uint32_t>(level.column(c).windows));
    }
    EXPECT_EQ(measured, 10); // the ten 50 ms windows of the burst
}

TEST(RenderPlot, SizeAndMemoryStayFixedForAnyLength)
{
    // Half a second, and 10 minutes (at 8 kHz, to stay quick): the same picture size, and no more
    // than twice as many columns as the picture is wide.
    for (const double seconds : {0.5, 600.0}) {
        SCOPED_TRACE(seconds);
        const double rate = 8000;
        RenderPlot plot(rate, 1, static_cast<std::int64_t>(seconds * rate));
        const std::vector<float> chunk = tone(rate, 1, 10.0, 440, 0.25);
        const auto chunkFrames = static_cast<std::int64_t>(chunk.size());
        const auto total = static_cast<std::int64_t>(seconds * rate);
        for (std::int64_t done = 0; done < total; done += chunkFrames) {
            plot.addInput(chunk.data(), std::min(chunkFrames, total - done));
            plot.addOutput(chunk.data(), std::min(chunkFrames, total - done));
        }
        const Image image = plot.draw({"long.wav", "", "Output"});
        EXPECT_EQ(image.width(), L::width);
        EXPECT_EQ(image.height(), L::height);
        for (const Spectrogram* s : {&plot.inputSpectrogram(), &plot.outputSpectrogram()}) {
            EXPECT_LE(s->columnCount(), 2 * L::plotWidth);
            // The columns cover the file, and the last one starts inside it.
            EXPECT_GE(s->columnCount() * s->columnSamples(), total);
            EXPECT_LT((s->columnCount() - 1) * s->columnSamples(), total);
        }
        const LevelChange& level = plot.levelChange();
        EXPECT_LE(level.columnCount(), 2 * L::plotWidth);
        EXPECT_GE(level.columnCount(), seconds > 100 ? L::plotWidth : 1);
        // Every whole 50 ms window is counted once, merged or not, and the output is the input.
        std::int64_t windows = 0;
        for (int c = 0; c < level.columnCount(); ++c) {
            windows += level.column(c).windows;
            EXPECT_EQ(level.count(c, histogramBin(0.0)), static_cast<std::uint32_t>(level.column(c).windows));
        }
        EXPECT_EQ(windows, total / level.windowFrames());
    }
}

TEST(RenderPlot, SameSignalsGiveTheSameBytesWhateverTheChunks)
{
    // Noise with a tone in it; fed in chunks of 1, 777 and 65536 frames.
    std::vector<float> samples = tone(44100, 2, 1.5, 700, 0.3);
    std::uint64_t state = 88172645463325252ull;
    for (float& x : samples) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        x += static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.02f;
    }
    std::vector<float> output(samples);
    for (float& x : output)
        x *= 0.5f;
    std::string error;
    const std::vector<std::uint8_t> reference = encodePng(drawOf(samples, 44100, 2, 65536, &output), error);
    ASSERT_FALSE(reference.empty()) << error;
    for (const std::int64_t chunk : {1, 777}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(encodePng(drawOf(samples, 44100, 2, chunk, &output), error), reference);
    }
    // A PNG of the picture's size, without a time chunk.
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GT(reference.size(), 33u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), reference.begin()));
    const auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t{reference[at]} << 24) | (std::uint32_t{reference[at + 1]} << 16) |
               (std::uint32_t{reference[at + 2]} << 8) | reference[at + 3];
    };
    EXPECT_EQ(bigEndian(16), static_cast<std::uint32_t>(L::width));
    EXPECT_EQ(bigEndian(20), static_cast<std::uint32_t>(L::height));
    EXPECT_EQ(std::search(reference.begin(), reference.end(), std::begin("tIME"), std::end("tIME") - 1),
              reference.end());
}

TEST(RenderPlot, ColourScaleRisesInLuminanceFromBottomToTop)
{
    // The comparisons above rest on it, and so does reading the picture: louder is lighter.
    const auto luminance = [](Colour c) {
        const auto linear = [](std::uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    };
    double previous = -1.0;
    for (double db = plotBottomDb; db <= plotTopDb; db += 0.5) {
        const double y = luminance(spectrumColour(db));
        EXPECT_GE(y, previous) << db << " dB";
        previous = y;
    }
    EXPECT_LT(luminance(spectrumColour(plotBottomDb)), 0.01);
    EXPECT_GT(luminance(spectrumColour(plotTopDb)), 0.85);
}

TEST(PlotImage, WritesInPlaceOrLeavesNothing)
{
    const fs::path dir = fs::temp_directory_path() / ("vexlo-plot-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Image image(40, 20, {1, 2, 3});
    image.fillRect(5, 5, 10, 10, {200, 100, 50});
    std::string error;
    ASSERT_TRUE(writePng(image, (dir / "small.png").string(), error)) << error;
    EXPECT_EQ(fs::file_size(dir / "small.png"), encodePng(image, error).size());
    EXPECT_FALSE(writePng(image, (dir / "missing" / "small.png").string(), error));
    EXPECT_NE(error.find("missing/small.png"), std::string::npos) << error;
    EXPECT_FALSE(canWriteBeside((dir / "missing" / "x.png").string(), error));
    EXPECT_FALSE(canWriteBeside(dir.string(), error));
    EXPECT_TRUE(canWriteBeside((dir / "x.png").string(), error)) << error;
    // Nothing but the one picture is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(PlotFont, MeasuresWhatItDrawsAndReplacesWhatItLacks)
{
    Image image(200, 20, {0, 0, 0});
    font::drawText(image, 0, 0, "20 Hz", {255, 255, 255}, 1);
    int right = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y).red != 0)
                right = std::max(right, x);
    EXPECT_EQ(right + 1, font::textWidth("20 Hz", 1));
    EXPECT_EQ(font::textWidth("20 Hz", 2), 2 * font::textWidth("20 Hz", 1));
    // A character outside the font and a broken UTF-8 byte are each one '?'.
    EXPECT_EQ(font::textWidth("\xc3\xa9t\xff", 1), font::textWidth("?t?", 1));
    Image a(40, 20, {0, 0, 0});
    Image b(40, 20, {0, 0, 0});
    font::drawText(a, 0, 0, "\xe6\x97\xa5", {255, 255, 255}, 2);
    font::drawText(b, 0, 0, "?", {255, 255, 255}, 2);
    EXPECT_EQ(a.rgb(), b.rgb());
}

} // namespace
} // namespace zel::render
