#pragma once
// The names a library file exports, read from the file itself: the export directory of a PE file
// (Windows DLL) or the defined global symbols of an ELF file's dynamic symbol table.
#include <optional>
#include <string>
#include <vector>

namespace zel::conformance {

/// Exported names, sorted; nothing when the file is neither a 64-bit PE nor a 64-bit ELF file.
std::optional<std::vector<std::string>> exportedNames(const std::string& libraryPath);

} // namespace zel::conformance
