#pragma once
// Sound files as bytes, for tests that need what libsndfile would never write: absurd rates,
// headers that lie, files cut short.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zel::render::test {

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

/// A canonical WAV header: `formatTag` 1 (integer) or 3 (float), `dataBytes` declared.
inline std::string wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint16_t formatTag,
                             std::uint32_t dataBytes)
{
    std::string h;
    const auto u32 = [&h](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const auto u16 = [&h](std::uint16_t v) {
        h += static_cast<char>(v & 0xff);
        h += static_cast<char>(v >> 8);
    };
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    h += "RIFF";
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(formatTag);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign); // wraps at absurd rates, as a hostile file's would
    u16(blockAlign);
    u16(bits);
    h += "data";
    u32(dataBytes);
    return h;
}

} // namespace zel::render::test
