// The renderer's file reader on damaged files, in-process (so the sanitizer builds run it too):
// each is refused with a message in our words that names the file, never libsndfile's own text.
#include "tests/render/wav_bytes.h"
#include "dsp/simd/vector_path.h"
#include "tools/vexlo-render/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zel::render {
namespace {

namespace fs = std::filesystem;
using test::wavHeader;
using test::writeBytes;

/// A valid one-second stereo Vorbis file, as bytes.
std::string vorbisBytes(const fs::path& scratch)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* f = sf_open(scratch.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> tone(96000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
    sf_writef_float(f, tone.data(), 48000);
    sf_close(f);
    std::string bytes(static_cast<std::size_t>(fs::file_size(scratch)), '\0');
    std::ifstream(scratch, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(SoundReader, RefusesDamagedFilesInItsOwnWords)
{
    const fs::path dir = fs::temp_directory_path() / ("vexlo-sound-file-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string vorbis = vorbisBytes(dir / "good.ogg");
    std::string flipped = vorbis; // the set-up headers damaged: libvorbis gives up half-way
    for (std::size_t i = 60; i < 400 && i < flipped.size(); ++i)
        flipped[i] = static_cast<char>(flipped[i] ^ 0xff);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text.wav", "this is a shopping list, not a recording\n"},
        {"empty.wav", ""},
        {"cut.wav", wavHeader(48000, 2, 16, 1, 4000).substr(0, 30)},
        {"no-channels.wav", wavHeader(48000, 0, 16, 1, 4000) + std::string(4000, '\0')},
        {"negative-rate.wav", wavHeader(4294967295u, 1, 16, 1, 4000) + std::string(4000, '\0')},
        {"noise.flac", "fLaC" + std::string(200, '\x7f')},
        {"noise.ogg", "OggS" + std::string(200, '\x11')},
        {"damaged.ogg", flipped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        writeBytes(path, c.bytes);
        SoundReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path.string(), error));
        EXPECT_NE(error.find("'" + path.string() + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("WAV, FLAC, AIFF or OGG"), std::string::npos) << error;
        for (const char* leaked :
             {"Format not recognised", "SF_INFO", "Internal error", "malformed", "Error", "error in"})
            EXPECT_EQ(error.find(leaked), std::string::npos) << error;
    }
    fs::remove_all(dir);
}

std::string fileBytes(const fs::path& path)
{
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The float-array forms decode and encode 16- and 24-bit PCM in little-endian WAVs from the bytes
// themselves, and hand every other format to the interleaved forms: either way they must give the
// file and the samples those give, for samples at and beyond full scale, rounding ties, subnormal
// and non-finite values, in calls of any length.
TEST(SoundFile, FloatArraysGiveWhatTheInterleavedFormsGive)
{
    const fs::path dir = fs::temp_directory_path() / ("vexlo-sound-arrays-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const struct {
        const char* name;
        int format;
        int bits;
    } formats[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"pcm24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 24},
        {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24}, // big-endian: through the interleaved forms
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
        {"pcm8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
    };
    constexpr std::size_t frames = 1003;              // not a whole number of vectors
    const std::size_t pieces[] = {1, 6, 333, 2, 661}; // call lengths, summing to `frames`
    // On the processor's vector path and on the baseline one.
    for (const bool baseline : {false, true})
        for (const auto& f : formats)
            for (const std::size_t channels : {std::size_t{1}, std::size_t{2}}) {
                SCOPED_TRACE(std::string(f.name) + (channels == 1 ? " mono" : " stereo") +
                             (baseline ? ", baseline" : ""));
                dsp::simd::useBaselineOnlyForTests(baseline);
                const float step = std::ldexp(1.0f, 1 - f.bits);
                const float special[] = {0.0f,
                                         -0.0f,
                                         1.0f,
                                         -1.0f,
                                         1.0f - step,
                                         -1.0f + step / 2,
                                         1.5f,
                                         -2.0f,
                                         FLT_MAX,
                                         -FLT_MAX,
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN(),
                                         1e-40f,
                                         2.5f * step,
                                         3.5f * step,
                                         -2.5f * step};
                std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
                std::vector<double> interleaved(frames * channels);
                for (std::size_t k = 0; k < frames; ++k)
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::size_t i = k * channels + c;
                        const float x = i < std::size(special) * 3 ? special[i % std::size(special)]
                                                                   : 0.9f * std::sin(0.37f * static_cast<float>(i));
                        planar[c][k] = x;
                        interleaved[i] = static_cast<double>(x);
                    }
                const fs::path byWords = dir / ("a-" + std::string(f.name));
                const fs::path byArrays = dir / ("b-" + std::string(f.name));
                for (const bool arrays : {false, true}) {
                    const fs::path& path = arrays ? byArrays : byWords;
                    SoundWriter writer;
                    std::string error;
                    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    ASSERT_GE(fd, 0);
                    ASSERT_TRUE(writer.open(fd, f.format, static_cast<std::int32_t>(channels), 48000, error)) << error;
                    std::size_t at = 0;
                    for (const std::size_t n : pieces) {
                        const float* from[2] = {planar[0].data() + at, planar[channels - 1].data() + at};
                        EXPECT_TRUE(arrays ? writer.writeFloats(from, static_cast<std::int64_t>(n), error)
                                           : writer.write(interleaved.data() + at * channels,
                                                          static_cast<std::int64_t>(n), error))
                            << error;
                        at += n;
                    }
                    ASSERT_TRUE(writer.close(error)) << error;
                }
                EXPECT_EQ(fileBytes(byWords), fileBytes(byArrays));

                SoundReader words;
                SoundReader arrays;
                std::string error;
                ASSERT_TRUE(words.open(byWords.string(), error)) << error;
                ASSERT_TRUE(arrays.open(byWords.string(), error)) << error;
                std::vector<double> expected(frames * channels);
                ASSERT_EQ(words.read(expected.data(), static_cast<std::int64_t>(frames + 5)),
                          static_cast<std::int64_t>(frames));
                std::vector<std::vector<float>> got(channels, std::vector<float>(frames + 5, 7.0f));
                std::size_t at = 0;
                for (const std::size_t n : pieces) {
                    float* into[2] = {got[0].data() + at, got[channels - 1].data() + at};
                    ASSERT_EQ(arrays.readFloats(into, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
                    at += n;
                }
                float* end[2] = {got[0].data() + at, got[channels - 1].data() + at};
                EXPECT_EQ(arrays.readFloats(end, 5), 0);
                for (std::size_t k = 0; k < frames; ++k)
                    for (std::size_t c = 0; c < channels; ++c) {
                        const auto want = static_cast<float>(expected[k * channels + c]);
                        ASSERT_EQ(std::memcmp(&want, &got[c][k], sizeof want), 0)
                            << "frame " << k << " channel " << c << ": " << want << " vs " << got[c][k];
                    }
            }
    dsp::simd::useBaselineOnlyForTests(false);
    fs::remove_all(dir);
}

} // namespace
} // namespace zel::render
