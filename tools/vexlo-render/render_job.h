#pragma once
// One offline render: decode a file, run it through the EngineFrame as a host would, encode the
// result. Latency-compensated by default (output as long as the input and sample-aligned with
// it); raw on request (what a host receives: the latency in front, the tail appended). Files at
// rates the engine does not take are resampled with libsoxr to the nearest rate it takes and back.
// The output is written to a temporary file beside it and renamed on success, so a failure never
// leaves a partial file.

#include "tools/vexlo-render/automation.h"
#include "tools/vexlo-render/level_meter.h"
#include "tools/vexlo-render/sound_file.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zel::render {

/// The rates of the files the renderer takes; others are refused before anything is done (no
/// recording of voice lies outside, and a file that claims such a rate is damaged or hostile).
inline constexpr std::int32_t minFileRateHz = 8000;
inline constexpr std::int32_t maxFileRateHz = 768000;

/// The engine rate a file at `sampleRateHz` is processed at: its own when the engine runs at it
/// (dsp::isEngineRate), otherwise the nearest (the higher one of two equally near), which the
/// file is resampled to and back from.
std::int32_t nearestEngineRate(std::int32_t sampleRateHz) noexcept;

struct RenderSettings {
    double amount = 0.5; ///< normalised knob at the start
    bool bypass = false;
    std::vector<AutomationPoint> automation;
    std::int32_t blockSamples = 2048; ///< the host block size (default: the engine's largest sub-block)
    bool raw = false;                 ///< write what a host receives instead of the aligned output
    bool delta = false;               ///< write the aligned dry input minus the output
    SampleWidth width = SampleWidth::keep;
    std::string plotPath;      ///< the before/after picture to draw (a .png file); none when empty
    bool measureLevels = true; ///< the report's before/after levels (off: they stay empty, and it is faster)
};

struct RenderReport {
    std::string input;
    std::string output;
    std::string plot; ///< the picture drawn, or empty
    std::int32_t channelCount = 0;
    std::int32_t sampleRateHz = 0;       ///< the file\'s
    std::int32_t engineSampleRateHz = 0; ///< the rate the engine ran at
    std::int64_t inputFrames = 0;
    std::int64_t outputFrames = 0;
    std::int32_t latencySamples = 0;       ///< at the engine's rate
    std::int32_t tailSamples = 0;          ///< at the engine's rate
    std::int32_t outputLatencySamples = 0; ///< zeros in front of a raw output, at the file's rate
    LevelSummary before;
    LevelSummary after;
    double processingSeconds = 0.0;
    double realTimeFactor = 0.0; ///< seconds of audio per second of processing
};

struct RenderOutcome {
    int exitCode = 0;    ///< 0 done, 1 processing or I/O error, 2 bad usage
    std::string message; ///< one line that says what went wrong and what to do, when not done
    RenderReport report;
};

struct RenderCallbacks {
    std::function<void(const std::string&)> note; ///< a remark for the user (stderr)
    std::function<void(double)> progress;         ///< fraction done, 0..1
    const std::atomic<bool>* cancel = nullptr;    ///< set from a signal handler to stop early
};

RenderOutcome renderFile(const std::string& inputPath, const std::string& outputPath, const RenderSettings& settings,
                         const RenderCallbacks& callbacks);

/// The report as one line of JSON.
std::string reportJson(const RenderReport& report, const RenderSettings& settings);

} // namespace zel::render
