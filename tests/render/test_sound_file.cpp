// The renderer's file reader on damaged files, in-process (so the sanitizer builds run it too):
// each is refused with a message in our words that names the file, never libsndfile's own text.
#include "tests/render/wav_bytes.h"
#include "tools/vexlo-render/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <unistd.h>

#include <cmath>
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

} // namespace
} // namespace zel::render
