#include "png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <zlib.h>

namespace zel::artwork {
namespace {

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void putChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data)
{
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, &out[typeAt], static_cast<uInt>(4 + data.size()));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// One row filtered with filter `type` (0 none, 1 sub, 2 up, 3 average, 4 Paeth).
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t length, int bpp,
               std::uint8_t* out)
{
    for (std::size_t i = 0; i < length; ++i) {
        const int x = row[i];
        const int a = i >= static_cast<std::size_t>(bpp) ? row[i - static_cast<std::size_t>(bpp)] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= static_cast<std::size_t>(bpp) ? above[i - static_cast<std::size_t>(bpp)] : 0;
        int predicted = 0;
        switch (type) {
        case 1:
            predicted = a;
            break;
        case 2:
            predicted = b;
            break;
        case 3:
            predicted = (a + b) / 2;
            break;
        case 4:
            predicted = paeth(a, b, c);
            break;
        default:
            break;
        }
        out[i] = static_cast<std::uint8_t>(x - predicted);
    }
}

} // namespace

std::vector<std::uint8_t> encodePng(const Image8& image)
{
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    std::vector<std::uint8_t> filtered;
    filtered.reserve((rowBytes + 1) * image.height);
    std::vector<std::uint8_t> candidate(rowBytes);
    std::vector<std::uint8_t> best(rowBytes);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.at(0, y);
        const std::uint8_t* above = y > 0 ? image.at(0, y - 1) : nullptr;
        long bestScore = -1;
        int bestType = 0;
        for (int type = 0; type <= 4; ++type) {
            filterRow(type, row, above, rowBytes, image.channels, candidate.data());
            long score = 0;
            for (const std::uint8_t v : candidate) {
                score += v < 128 ? v : 256 - v;
            }
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                bestType = type;
                best.swap(candidate);
            }
        }
        filtered.push_back(static_cast<std::uint8_t>(bestType));
        filtered.insert(filtered.end(), best.begin(), best.end());
    }

    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, filtered.data(), static_cast<uLong>(filtered.size()), 9) != Z_OK) {
        throw std::runtime_error("zlib compress2 failed");
    }
    packed.resize(packedSize);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(image.width));
    putBigEndian(header, static_cast<std::uint32_t>(image.height));
    header.push_back(8);                           // bit depth
    header.push_back(image.channels == 4 ? 6 : 2); // RGBA or RGB
    header.push_back(0);                           // deflate
    header.push_back(0);                           // adaptive filtering
    header.push_back(0);                           // not interlaced
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", {});
    return png;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace zel::artwork
