#include "exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zel::conformance {
namespace {

using Bytes = std::vector<unsigned char>;

template <typename T>
bool readAt(const Bytes& file, std::uint64_t offset, T& value)
{
    if (offset + sizeof(T) > file.size())
        return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

std::string stringAt(const Bytes& file, std::uint64_t offset)
{
    std::string s;
    for (; offset < file.size() && file[offset] != 0; ++offset)
        s += static_cast<char>(file[offset]);
    return s;
}

std::optional<std::vector<std::string>> peExports(const Bytes& file)
{
    std::uint32_t peOffset = 0;
    std::uint32_t signature = 0;
    std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!readAt(file, 0x3C, peOffset) || !readAt(file, peOffset, signature) || signature != 0x00004550u)
        return std::nullopt;
    const std::uint64_t coff = peOffset + 4ull;
    readAt(file, coff + 2, sectionCount);
    readAt(file, coff + 16, optionalSize);
    const std::uint64_t optional = coff + 20;
    if (!readAt(file, optional, magic) || magic != 0x20B) // PE32+
        return std::nullopt;
    std::uint32_t exportRva = 0;
    if (!readAt(file, optional + 112, exportRva))
        return std::nullopt;
    std::vector<std::string> names;
    if (exportRva == 0)
        return names;
    const std::uint64_t sections = optional + optionalSize;
    auto rvaToOffset = [&](std::uint32_t rva) -> std::optional<std::uint64_t> {
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t s = sections + 40ull * i;
            std::uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
            readAt(file, s + 8, virtualSize);
            readAt(file, s + 12, virtualAddress);
            readAt(file, s + 16, rawSize);
            readAt(file, s + 20, rawPointer);
            if (rva >= virtualAddress && rva < virtualAddress + std::max(virtualSize, rawSize))
                return rawPointer + std::uint64_t{rva - virtualAddress};
        }
        return std::nullopt;
    };
    const auto directory = rvaToOffset(exportRva);
    if (!directory)
        return std::nullopt;
    std::uint32_t nameCount = 0, namesRva = 0;
    readAt(file, *directory + 24, nameCount);
    readAt(file, *directory + 32, namesRva);
    const auto namesOffset = rvaToOffset(namesRva);
    for (std::uint32_t i = 0; namesOffset && i < nameCount; ++i) {
        std::uint32_t nameRva = 0;
        readAt(file, *namesOffset + 4ull * i, nameRva);
        if (const auto at = rvaToOffset(nameRva))
            names.push_back(stringAt(file, *at));
    }
    return names;
}

std::optional<std::vector<std::string>> elfExports(const Bytes& file)
{
    if (file.size() < 64 || file[4] != 2) // ELFCLASS64
        return std::nullopt;
    std::uint64_t sectionOffset = 0;
    std::uint16_t sectionSize = 0, sectionCount = 0;
    readAt(file, 0x28, sectionOffset);
    readAt(file, 0x3A, sectionSize);
    readAt(file, 0x3C, sectionCount);
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t s = sectionOffset + std::uint64_t{sectionSize} * i;
        std::uint32_t type = 0, link = 0;
        std::uint64_t offset = 0, size = 0, entrySize = 0;
        readAt(file, s + 4, type);
        if (type != 11) // SHT_DYNSYM
            continue;
        readAt(file, s + 24, offset);
        readAt(file, s + 32, size);
        readAt(file, s + 40, link);
        readAt(file, s + 56, entrySize);
        std::uint64_t stringsOffset = 0;
        readAt(file, sectionOffset + std::uint64_t{sectionSize} * link + 24, stringsOffset);
        for (std::uint64_t e = 0; entrySize != 0 && e < size / entrySize; ++e) {
            const std::uint64_t symbol = offset + e * entrySize;
            std::uint32_t nameIndex = 0;
            unsigned char info = 0;
            std::uint16_t sectionIndex = 0;
            readAt(file, symbol, nameIndex);
            readAt(file, symbol + 4, info);
            readAt(file, symbol + 6, sectionIndex);
            const int binding = info >> 4;
            if (sectionIndex != 0 && (binding == 1 || binding == 2)) // defined, global or weak
                names.push_back(stringAt(file, stringsOffset + nameIndex));
        }
    }
    return names;
}

} // namespace

std::optional<std::vector<std::string>> exportedNames(const std::string& libraryPath)
{
    std::ifstream in(libraryPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::vector<std::string>> names;
    if (file.size() > 2 && file[0] == 'M' && file[1] == 'Z')
        names = peExports(file);
    else if (file.size() > 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F')
        names = elfExports(file);
    if (names)
        std::sort(names->begin(), names->end());
    return names;
}

} // namespace zel::conformance
