/*
 * Draws a render's before/after picture: spectrograms of input and output above a panel of the
 * level change between them, on one time axis. Samples are collected as floats on the caller's
 * thread and handed in chunks, through a bounded queue, to a worker thread that feeds the
 * analyses. Drawing flushes what is left, joins the worker and then reads the results without a
 * lock, so it has to follow the last sample. Adding samples and drawing belong on one thread,
 * because the staging buffers have no lock.
 */
#include "tools/vexlo-render/render_plot.h"

#include "tools/vexlo-render/plot_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace zel::render {
namespace {

using L = PlotLayout;

constexpr Colour pageColour{17, 17, 23};
constexpr Colour textColour{228, 228, 234};
constexpr Colour dimTextColour{166, 166, 180};
constexpr Colour frameColour{88, 88, 104};
constexpr Colour levelBackground{27, 27, 36};
constexpr Colour gridColour{48, 48, 62};
constexpr Colour zeroLineColour{112, 112, 128};
constexpr Colour areaColour{30, 62, 74};
constexpr Colour bandColour{46, 112, 130};
constexpr Colour lineColour{118, 224, 240};

// The colour scale: our own control points in OKLCh (lightness, chroma, hue in degrees), lightness
// rising evenly from near black to a pale yellow so that equal dB steps look equally far apart, the
// hue turning from blue-violet through magenta and red to yellow. Colours are mixed in OKLab and
// brought into the sRGB gamut by lowering the chroma, never the lightness.
struct Lch {
    double lightness;
    double chroma;
    // May pass 360 so that mixing turns the intended way: from 350 to 405 the hue rises through
    // red to 45°, where 350 to 45 would run back through green and blue.
    double hueDegrees;
};
constexpr std::array<Lch, 5> scalePoints = {{
    {0.12, 0.035, 285.0},
    {0.33, 0.130, 300.0},
    {0.55, 0.185, 350.0},
    {0.76, 0.160, 405.0}, // 45°: orange
    {0.97, 0.075, 460.0}, // 100°: pale yellow
}};
constexpr int scaleLevels = 100; // leaves room in a 256-colour palette for the rest of the picture

// The sRGB transfer curve. Its straight part near zero also takes zero and below, so pow does not
// see a negative base.
double toSrgb(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

/// OKLab to linear sRGB (the published OKLab matrices).
std::array<double, 3> oklabToLinearSrgb(double lightness, double a, double b)
{
    // These sums are cube roots of cone responses, and cubing makes them linear. A result outside
    // 0..1 is a colour sRGB cannot show, which scaleColour() tests for.
    const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3.0);
    const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3.0);
    const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3.0);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// Spreads t over the four segments between the control points: t = 0.5 gives position 2.0, which
// is segment 2 with f = 0, the third point exactly.
Colour scaleColour(double t)
{
    const double position = std::clamp(t, 0.0, 1.0) * (scalePoints.size() - 1);
    // The cap keeps segment + 1 inside the array: t = 1 gives position 4, capped to segment 3 with
    // f = 1, the last point.
    const auto segment = std::min<std::size_t>(static_cast<std::size_t>(position), scalePoints.size() - 2);
    const double f = position - static_cast<double>(segment);
    const Lch& p = scalePoints[segment];
    const Lch& q = scalePoints[segment + 1];
    const double lightness = p.lightness + (q.lightness - p.lightness) * f;
    const double hue = (p.hueDegrees + (q.hueDegrees - p.hueDegrees) * f) * std::numbers::pi / 180.0;
    double chroma = p.chroma + (q.chroma - p.chroma) * f;
    std::array<double, 3> rgb{};
    // Takes 5 % off the chroma until the three channels fit. After 64 attempts under 4 % of it is
    // left, practically grey, so the loop can end without a fit and leave the rest to the clamp in
    // byte.
    for (int attempt = 0; attempt < 64; ++attempt) {
        rgb = oklabToLinearSrgb(lightness, chroma * std::cos(hue), chroma * std::sin(hue));
        if (std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -1e-4 && v <= 1.0001; }))
            break;
        chroma *= 0.95;
    }
    const auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(255.0 * toSrgb(std::clamp(v, 0.0, 1.0))));
    };
    return {byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
}

// Built on the first call and kept for the program's life. C++ guards the initialisation of a
// local static, so calls from several threads build it once.
const std::array<Colour, scaleLevels>& scaleTable()
{
    static const auto table = [] {
        std::array<Colour, scaleLevels> colours{};
        for (int i = 0; i < scaleLevels; ++i)
            colours[static_cast<std::size_t>(i)] = scaleColour(i / (scaleLevels - 1.0));
        return colours;
    }();
    return table;
}

std::string formatNumber(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // With no decimals, a small negative value such as -0.3 prints as "-0".
    if (s == "-0")
        s = "0";
    return s;
}

std::string frequencyLabel(double hz)
{
    return hz >= 1000.0 ? formatNumber(hz / 1000.0, 0) + "k" : formatNumber(hz, 0);
}

// The lines lie one pixel outside the w by h area, so the frame covers no data. The horizontal
// ones are two pixels longer to fill the corners.
void drawFrame(Image& image, int x, int y, int w, int h)
{
    image.fillRect(x - 1, y - 1, w + 2, 1, frameColour);
    image.fillRect(x - 1, y + h, w + 2, 1, frameColour);
    image.fillRect(x - 1, y, 1, h, frameColour);
    image.fillRect(x + w, y, 1, h, frameColour);
}

/// The time axis: a step that leaves at least 70 pixels between labelled ticks.
double timeStepSeconds(double seconds)
{
    // In rising order, so the first step that fits is the finest. For 60 s, a step of 5 needs 60 /
    // 5 * 70 = 840 pixels and a step of 2 needs 2100.
    constexpr double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,    10,   15,
                                30,   60,   120,  300, 600, 900, 1800, 3600, 7200, 14400};
    for (const double step : steps)
        if (seconds / step * 70.0 <= L::plotWidth)
            return step;
    // Past the table the step is a whole multiple of four hours, rounded up so that the 70 pixels
    // still hold.
    return 14400.0 * std::ceil(seconds / (14400.0 * L::plotWidth / 70.0));
}

int decimalsFor(double step)
{
    int decimals = 0;
    while (decimals < 3 &&
           std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    return decimals;
}

/// Tick marks under a panel at each time step, with labels when asked.
void drawTimeTicks(Image& image, int panelBottom, double seconds, bool labels)
{
    // Written as a negation so that NaN returns too. Zero would lead to 0 / 0 in the tick position
    // below.
    if (!(seconds > 0.0))
        return;
    const double step = timeStepSeconds(seconds);
    const int decimals = decimalsFor(step);
    for (int k = 0;; ++k) {
        // Multiplied afresh rather than summed up, so rounding errors do not pile up along the
        // axis. The tolerance in the next test keeps a tick that falls exactly on the end.
        const double t = k * step;
        if (t > seconds + 1e-9)
            break;
        // A tick at the very end computes to plotWidth, one column too far, so it is held in the
        // last one.
        const int x =
            L::plotLeft + std::min(L::plotWidth - 1, static_cast<int>(std::lround(t / seconds * L::plotWidth)));
        image.fillRect(x, panelBottom + 1, 1, 4, frameColour);
        if (labels) {
            const std::string text = formatNumber(t, decimals);
            font::drawText(image, x - font::textWidth(text, 1) / 2, panelBottom + 8, text, dimTextColour, 1);
        }
    }
}

void drawFrequencyAxis(Image& image, int top, double highestHz)
{
    // Pitch is spaced evenly by octave: with ten octaves shown, a tick one octave above the lowest
    // frequency sits a tenth of the way up. At least one octave is assumed, which keeps the
    // division below away from zero.
    const double octaves = std::log2(std::max(highestHz, 2.0 * spectrogramLowestHz) / spectrogramLowestHz);
    constexpr double ticks[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
    for (const double hz : ticks) {
        if (hz > highestHz * 1.0001)
            break;
        const int y =
            top + L::spectrumHeight - 1 -
            static_cast<int>(std::lround(std::log2(hz / spectrogramLowestHz) / octaves * (L::spectrumHeight - 1)));
        image.fillRect(L::plotLeft - 5, y, 4, 1, frameColour);
        const std::string text = frequencyLabel(hz);
        font::drawText(image, L::plotLeft - 8 - font::textWidth(text, 1), y - 3, text, dimTextColour, 1);
    }
    const std::string title = "frequency (Hz)";
    // The text runs upwards, so it starts half its length below the panel's middle.
    font::drawTextUpwards(image, 22, top + (L::spectrumHeight + font::textWidth(title, 1)) / 2, title, dimTextColour,
                          1);
}

/// Colour index of a power relative to a full-scale sine.
int scaleIndex(double power)
{
    // Zero has no logarithm and takes the bottom of the scale. Powers beyond either end get the
    // end colours through the clamp below.
    const double db = power > 0.0 ? 10.0 * std::log10(power) : plotBottomDb;
    const double t = (db - plotBottomDb) / (plotTopDb - plotBottomDb);
    return std::clamp(static_cast<int>(std::lround(t * (scaleLevels - 1))), 0, scaleLevels - 1);
}

// Works one pixel column at a time: first a power for each row of the spectrogram at that time,
// then the colours. totalFrames sets the time axis and may differ from the length of this
// spectrogram.
void drawSpectrogram(Image& image, int top, const Spectrogram& spectrogram, std::int64_t totalFrames)
{
    // Far below the scale's bottom: silence interpolates as silence.
    constexpr double powerFloor = 1e-30;
    const auto& table = scaleTable();
    const int columns = spectrogram.columnCount();
    if (columns == 0 || totalFrames <= 0) {
        image.fillRect(L::plotLeft, top, L::plotWidth, L::spectrumHeight, table[0]);
        return;
    }
    const double columnSamples = static_cast<double>(spectrogram.columnSamples());
    const double pixelSamples = static_cast<double>(totalFrames) / L::plotWidth;
    const int rows = spectrogram.rowCount();
    std::vector<double> powers(static_cast<std::size_t>(rows));
    for (int px = 0; px < L::plotWidth; ++px) {
        const double start = px * pixelSamples;
        const double end = start + pixelSamples;
        std::fill(powers.begin(), powers.end(), 0.0);
        if (columnSamples >= pixelSamples) {
            // Columns wider than pixels: interpolate between column centres at the pixel's centre,
            // in dB, so a change of level spreads evenly over the pixels between the two columns.
            const double position = std::clamp((start + end) / 2.0 / columnSamples - 0.5, 0.0, columns - 1.0);
            // Column c has its centre at (c + 0.5) * columnSamples, hence the half taken off. With
            // columns of 1000 samples and pixels of 400, pixel 3 has its centre at 1400, position
            // 0.9: a tenth of column 0 and nine tenths of column 1.
            const int c = std::min(static_cast<int>(position), columns - 1);
            const int next = std::min(c + 1, columns - 1);
            const double f = position - c;
            for (int r = 0; r < rows; ++r) {
                const double a = std::max(spectrogram.power(c, r), powerFloor);
                const double b = std::max(spectrogram.power(next, r), powerFloor);
                // Mixing logarithms is mixing in dB, whatever their base: halfway between powers
                // 1e-2 and 1e-6 lies 1e-4. The floor keeps log() from zero.
                powers[static_cast<std::size_t>(r)] = std::exp((1.0 - f) * std::log(a) + f * std::log(b));
            }
        } else {
            // Several columns in a pixel: their mean, each weighted by the time it shares with the pixel.
            const int first = std::min(columns - 1, static_cast<int>(start / columnSamples));
            double weightSum = 0.0;
            for (int c = first; c < columns && c * columnSamples < end; ++c) {
                // The overlap in samples. With columns of 400 and pixels of 1000, pixel 1 spans
                // 1000 to 2000 and takes 200 samples of column 2 and 400 each of columns 3 and 4.
                const double weight = std::min(end, (c + 1) * columnSamples) - std::max(start, c * columnSamples);
                // Happens when the spectrogram ends before this pixel: first is then held at the
                // last column, which shares no time with it. The weights stay at zero and the
                // pixel is drawn as silence.
                if (weight <= 0.0)
                    continue;
                weightSum += weight;
                for (int r = 0; r < rows; ++r)
                    powers[static_cast<std::size_t>(r)] += weight * spectrogram.power(c, r);
            }
            if (weightSum > 0.0)
                for (double& p : powers)
                    p /= weightSum;
        }
        for (int y = 0; y < L::spectrumHeight; ++y) {
            // Row 0 is the lowest frequency and belongs at the bottom, while y counts down from
            // the top. Multiplying before dividing spreads the rows over the panel even when their
            // number differs from its height.
            const int r = std::min(rows - 1, (L::spectrumHeight - 1 - y) * rows / L::spectrumHeight);
            image.set(L::plotLeft + px, top + y,
                      table[static_cast<std::size_t>(scaleIndex(powers[static_cast<std::size_t>(r)]))]);
        }
    }
}

int levelY(double db)
{
    // The same steps as the level change's histogram bins: row k holds changes from
    // top - (k + 1)·step to top - k·step.
    const double position = (levelTopDb - db) / (levelTopDb - levelBottomDb) * L::levelHeight;
    // Changes beyond the scale stick to the edge rows. levelBottomDb itself computes to
    // levelHeight, one row too far, and is held in the last.
    return L::levelTop + std::clamp(static_cast<int>(std::floor(position)), 0, L::levelHeight - 1);
}

// Paints background and grid first and the data over them. Each pixel merges the level columns it
// covers, then shows them as a density or as a line with area and band.
void drawLevelChange(Image& image, const LevelChange& level, std::int64_t totalFrames)
{
    image.fillRect(L::plotLeft, L::levelTop, L::plotWidth, L::levelHeight, levelBackground);
    for (double db = levelTopDb; db >= levelBottomDb - 1e-9; db -= 6.0) {
        const int y = levelY(db);
        const bool labelled = std::fmod(std::abs(db), 12.0) < 1e-9;
        image.fillRect(L::plotLeft, y, L::plotWidth, 1, db == 0.0 ? zeroLineColour : gridColour);
        if (labelled) {
            const std::string text = formatNumber(db, 0);
            image.fillRect(L::plotLeft - 5, y, 4, 1, frameColour);
            font::drawText(image, L::plotLeft - 8 - font::textWidth(text, 1), y - 3, text, dimTextColour, 1);
        }
    }
    const std::string title = "dB";
    font::drawTextUpwards(image, 22, L::levelTop + (L::levelHeight + font::textWidth(title, 1)) / 2, title,
                          dimTextColour, 1);
    const int columns = level.columnCount();
    if (columns == 0 || totalFrames <= 0)
        return;
    const double columnSamples = static_cast<double>(level.columnSamples());
    const double pixelSamples = static_cast<double>(totalFrames) / L::plotWidth;
    // A pixel of a few windows shows their change as a line; one of more windows their spread.
    constexpr int sparseWindows = 12;
    constexpr int densitySteps = 8;
    std::array<Colour, densitySteps> densityColours{};
    for (int k = 0; k < densitySteps; ++k) {
        // Starting at 1/8 rather than 0 keeps the faintest step apart from the background; the
        // last step is the full line colour.
        const double t = (k + 1.0) / densitySteps;
        const auto mix = [t](std::uint8_t a, std::uint8_t b) {
            return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
        };
        densityColours[static_cast<std::size_t>(k)] = {mix(levelBackground.red, lineColour.red),
                                                       mix(levelBackground.green, lineColour.green),
                                                       mix(levelBackground.blue, lineColour.blue)};
    }
    std::vector<std::uint32_t> histogram(static_cast<std::size_t>(L::levelHeight));
    // -1 means there is no point to join the line to: at the start, after a pixel without windows
    // and after a density pixel.
    int previousY = -1;
    for (int px = 0; px < L::plotWidth; ++px) {
        const double start = px * pixelSamples;
        const double end = start + pixelSamples;
        LevelChange::Column sum;
        std::fill(histogram.begin(), histogram.end(), 0u);
        // The columns whose span meets the pixel's, or the one under its centre when a column is wider.
        int first = std::min(columns - 1, static_cast<int>(start / columnSamples));
        // Rounding up and taking one off leaves out a column that starts exactly at the pixel's
        // end: with columns of 400, a pixel from 1000 to 2000 gets columns 2 to 4.
        int last = std::min(columns - 1, static_cast<int>(std::ceil(end / columnSamples)) - 1);
        if (columnSamples >= pixelSamples)
            first = last = std::min(columns - 1, static_cast<int>((start + end) / 2.0 / columnSamples));
        for (int c = first; c <= last; ++c) {
            const LevelChange::Column& column = level.column(c);
            if (column.windows == 0)
                continue;
            // sum.windows still counts the earlier columns here, so 0 marks the first one with
            // windows, whose extremes are taken as they are. The count has to be raised after
            // these two lines.
            sum.lowestDb = sum.windows == 0 ? column.lowestDb : std::min(sum.lowestDb, column.lowestDb);
            sum.highestDb = sum.windows == 0 ? column.highestDb : std::max(sum.highestDb, column.highestDb);
            sum.windows += column.windows;
            sum.inputEnergy += column.inputEnergy;
            sum.outputEnergy += column.outputEnergy;
            // level_ is built with levelHeight bins, so bin b is pixel row b of the panel.
            for (int b = 0; b < L::levelHeight; ++b)
                histogram[static_cast<std::size_t>(b)] += level.count(c, b);
        }
        if (sum.windows == 0) {
            previousY = -1;
            continue;
        }
        const int x = L::plotLeft + px;
        if (sum.windows > sparseWindows) {
            // Many windows in a pixel: how they spread, the commonest change brightest.
            const std::uint32_t most = *std::max_element(histogram.begin(), histogram.end());
            for (int b = 0; b < L::levelHeight; ++b) {
                const std::uint32_t n = histogram[static_cast<std::size_t>(b)];
                if (n == 0)
                    continue;
                // The square root lifts rare changes: a row with 25 windows against a maximum of
                // 100 gets half the brightness, step 4 of 8. The maximum cannot be zero here, as
                // empty rows were skipped.
                const double share = std::sqrt(static_cast<double>(n) / most);
                const int step = std::max(1, static_cast<int>(std::lround(share * densitySteps)));
                image.set(x, L::levelTop + b, densityColours[static_cast<std::size_t>(step - 1)]);
            }
            previousY = -1;
            continue;
        }
        const int y = levelY(sum.meanDb());
        // The area between no change and the change, then the spread of the windows, then the line.
        const int zero = levelY(0.0);
        image.fillRect(x, std::min(zero, y), 1, std::abs(zero - y) + 1, areaColour);
        const int bandTop = levelY(sum.highestDb);
        const int bandBottom = levelY(sum.lowestDb);
        image.fillRect(x, bandTop, 1, bandBottom - bandTop + 1, bandColour);
        // Fills the rows between the last pixel's height and this one, so a jump stays connected.
        // The line is two rows thick: from 40 to 47 it fills rows 40 to 48, and at the panel's
        // bottom row it reaches into the frame.
        const int from = previousY < 0 ? y : std::min(previousY, y);
        const int to = previousY < 0 ? y : std::max(previousY, y);
        image.fillRect(x, from, 1, to - from + 2, lineColour);
        previousY = y;
    }
}

void drawColourBar(Image& image)
{
    const auto& table = scaleTable();
    const int x = L::plotLeft + L::plotWidth + 18;
    const int top = L::inputTop;
    const int height = L::outputTop + L::spectrumHeight - top;
    for (int y = 0; y < height; ++y) {
        const double t = 1.0 - static_cast<double>(y) / (height - 1);
        image.fillRect(x, top + y, 14, 1, table[static_cast<std::size_t>(std::lround(t * (scaleLevels - 1)))]);
    }
    drawFrame(image, x, top, 14, height);
    for (double db = plotTopDb; db >= plotBottomDb - 1e-9; db -= 10.0) {
        // Uses the same height - 1 as the colours above, so each tick sits on the colour of its
        // level.
        const int y = top + static_cast<int>(std::lround((plotTopDb - db) / (plotTopDb - plotBottomDb) * (height - 1)));
        image.fillRect(x + 15, y, 3, 1, frameColour);
        if (std::fmod(std::abs(db), 20.0) < 1e-9)
            font::drawText(image, x + 21, y - 3, formatNumber(db, 0), dimTextColour, 1);
    }
    font::drawText(image, x - 2, top - 14, "dB", dimTextColour, 1);
}

} // namespace

// The counterpart of scaleIndex() for a level already in dB. Both must map alike, or colours
// picked here would not match the spectrograms.
Colour spectrumColour(double levelDb) noexcept
{
    const double t = (levelDb - plotBottomDb) / (plotTopDb - plotBottomDb);
    return scaleTable()[static_cast<std::size_t>(
        std::clamp(static_cast<int>(std::lround(t * (scaleLevels - 1))), 0, scaleLevels - 1))];
}

// Members are initialised in the order the class declares them, whatever the order here.
// channelCount_ has to come before the analyses that take it, and worker_ after everything
// analyse() touches, because the thread may run before the constructor ends.
RenderPlot::RenderPlot(double sampleRateHz, int channelCount, std::int64_t expectedFrames)
    : channelCount_(std::clamp(channelCount, 1, 2)),
      input_(sampleRateHz, channelCount_, L::spectrumHeight, L::plotWidth, expectedFrames),
      output_(sampleRateHz, channelCount_, L::spectrumHeight, L::plotWidth, expectedFrames),
      level_(sampleRateHz, channelCount_, L::plotWidth, L::levelHeight, levelTopDb, levelBottomDb),
      worker_([this] { analyse(); })
{}

// The thread uses the members, so it must end before they go. Queued chunks are still analysed,
// while samples not yet queued are dropped.
RenderPlot::~RenderPlot() { stop(); }

template <typename Sample>
void RenderPlot::addInput(const Sample* interleaved, std::int64_t frames)
{
    stage(false, interleaved, frames);
}

template <typename Sample>
void RenderPlot::addOutput(const Sample* interleaved, std::int64_t frames)
{
    stage(true, interleaved, frames);
}

// The render passes its samples as doubles; the picture is drawn from floats.
template void RenderPlot::addInput(const float*, std::int64_t);
// The template bodies are in this source file, so other files can link only against the sample
// types instantiated here.
template void RenderPlot::addInput(const double*, std::int64_t);
template void RenderPlot::addOutput(const float*, std::int64_t);
template void RenderPlot::addOutput(const double*, std::int64_t);

template <typename Sample>
void RenderPlot::stage(bool output, const Sample* interleaved, std::int64_t frames)
{
    // The render hands over an engine block at a time; the thread gets them in chunks, so that
    // the hand-over costs little beside the analysis.
    constexpr std::size_t chunkFrames = 16384;
    if (frames <= 0)
        return;
    std::vector<float>& staged = staging_[output ? 1 : 0];
    const auto samples = static_cast<std::size_t>(frames * channelCount_);
    for (std::size_t i = 0; i < samples; ++i)
        staged.push_back(static_cast<float>(interleaved[i]));
    // Tested after the whole block is appended, so a chunk can be larger than chunkFrames. Blocks
    // of 2048 frames fill one with the eighth call.
    if (staged.size() >= chunkFrames * static_cast<std::size_t>(channelCount_))
        enqueue(output);
}

void RenderPlot::enqueue(bool output)
{
    // A few hundred thousand frames in flight at most: enough to ride out the engine's bursts.
    constexpr std::size_t queuedChunks = 32;
    std::vector<float>& staged = staging_[output ? 1 : 0];
    if (staged.empty())
        return;
    std::unique_lock lock(mutex_);
    // A full queue holds the caller back to the pace of the analysis instead of letting memory
    // grow. Closing ends the wait too, since no worker would then make room.
    changed_.wait(lock, [this] { return queue_.size() < queuedChunks || closing_; });
    if (closing_)
        return;
    Chunk chunk;
    chunk.output = output;
    chunk.frames = static_cast<std::int64_t>(staged.size()) / channelCount_;
    chunk.samples = std::move(staged);
    staged.clear();
    // A used buffer keeps its capacity, so refilling it saves the repeated growth of a new vector.
    if (!spare_.empty()) {
        staged = std::move(spare_.back());
        spare_.pop_back();
        staged.clear();
    }
    queue_.push_back(std::move(chunk));
    // One condition variable serves both the wait for room and the wait for chunks, so all waiters
    // are woken and test their own condition.
    changed_.notify_all();
}

// The worker's loop. The lock covers the queue and the spare buffers but not the analysis, so the
// caller can go on queueing meanwhile. Chunks leave in the order they came, which keeps each
// signal continuous.
void RenderPlot::analyse()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        // Reached with an empty queue only when closing, so whatever was queued before stop() is
        // analysed first.
        if (queue_.empty())
            return;
        Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        lock.unlock();
        try {
            if (!failed_) {
                Spectrogram& spectrogram = chunk.output ? output_ : input_;
                spectrogram.add(chunk.samples.data(), chunk.frames);
                if (chunk.output)
                    level_.addOutput(chunk.samples.data(), chunk.frames);
                else
                    level_.addInput(chunk.samples.data(), chunk.frames);
            }
        } catch (...) {
            // An exception leaving the thread would end the program. It is noted for draw()
            // instead, and later chunks are still taken and discarded, so a caller waiting for
            // room does not hang.
            failed_ = true;
        }
        lock.lock();
        if (spare_.size() < 4)
            spare_.push_back(std::move(chunk.samples));
    }
}

// Can run twice, from draw() and again from the destructor: the second time the thread is no
// longer joinable. Setting the flag under the lock keeps a waiter from missing it between its test
// and its sleep.
void RenderPlot::stop()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

Image RenderPlot::draw(const PlotCaption& caption)
{
    // The queue is emptied before the thread ends, so every sample added so far is analysed.
    enqueue(false);
    enqueue(true);
    stop();
    // Read without the lock, which the join in stop() allows: the worker's writes are visible once
    // it has ended.
    if (failed_)
        throw std::runtime_error("out of memory while analysing the picture");
    input_.finish();
    output_.finish();
    Image image(L::width, L::height, pageColour);
    // The input's length is the time axis of all the panels, so output beyond it is not drawn.
    const std::int64_t frames = input_.frames();
    const double seconds = static_cast<double>(frames) / input_.sampleRateHz();

    font::drawText(image, L::plotLeft, 16, caption.title, textColour, 2);
    font::drawText(image, L::plotLeft, 42, caption.details, dimTextColour, 1);

    const struct {
        int top;
        const Spectrogram& spectrogram;
        // For "Input" this binds to a temporary string, whose life is extended to that of the
        // array because the struct is an aggregate initialised in braces. Giving it a constructor
        // would leave the reference dangling.
        const std::string& label;
    } panels[] = {{L::inputTop, input_, "Input"}, {L::outputTop, output_, caption.outputLabel}};
    for (const auto& panel : panels) {
        font::drawText(image, L::plotLeft, panel.top - 14, panel.label, textColour, 1);
        drawSpectrogram(image, panel.top, panel.spectrogram, frames);
        drawFrame(image, L::plotLeft, panel.top, L::plotWidth, L::spectrumHeight);
        drawFrequencyAxis(image, panel.top, panel.spectrogram.highestHz());
        drawTimeTicks(image, panel.top + L::spectrumHeight, seconds, false);
    }
    drawColourBar(image);

    font::drawText(image, L::plotLeft, L::levelTop - 14, caption.levelLabel, textColour, 1);
    drawLevelChange(image, level_, frames);
    // Drawn after the level change, to cover the row where a line at the panel's bottom runs over
    // the edge.
    drawFrame(image, L::plotLeft, L::levelTop, L::plotWidth, L::levelHeight);
    drawTimeTicks(image, L::levelTop + L::levelHeight, seconds, true);
    const std::string timeTitle = "time (s)";
    font::drawText(image, L::plotLeft + (L::plotWidth - font::textWidth(timeTitle, 1)) / 2,
                   L::levelTop + L::levelHeight + 22, timeTitle, dimTextColour, 1);
    return image;
}

} // namespace zel::render
