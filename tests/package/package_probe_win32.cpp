// Reads what Windows shows of an installed program, for the installer test under Wine:
//   vexlo-package-probe version FILE      the version resource: the fixed numbers and the strings
//   vexlo-package-probe uninstall NAME    every value of the Add/Remove Programs entry NAME
//                                         (64-bit registry view); exit status 3 when it is absent
// One "name=value" line each, UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void printLine(const std::wstring& name, const std::wstring& value)
{
    const std::wstring line = name + L"=" + value + L"\n";
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::wstring dotted(DWORD high, DWORD low)
{
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." + std::to_wstring(HIWORD(low)) +
           L"." + std::to_wstring(LOWORD(low));
}

int printVersion(const wchar_t* path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (%lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) {
        std::fprintf(stderr, "cannot read the version resource (%lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof(*fixed)) {
        std::fputs("no fixed version information\n", stderr);
        return 1;
    }
    printLine(L"FixedFileVersion", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    printLine(L"FixedProductVersion", dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS));

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation)) {
        std::fputs("no translation table\n", stderr);
        return 1;
    }
    wchar_t block[32];
    std::swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);
    for (const wchar_t* name :
         {L"ProductName", L"CompanyName", L"FileDescription", L"FileVersion", L"ProductVersion"}) {
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), (std::wstring(block) + name).c_str(), reinterpret_cast<void**>(&value),
                           &length) &&
            length > 0) {
            printLine(name, value);
        }
    }
    return 0;
}

int printUninstallEntry(const wchar_t* name)
{
    const std::wstring path = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return 3;
    }
    if (opened != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot open the entry (%ld)\n", opened);
        return 1;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        std::vector<BYTE> value(4096);
        DWORD valueBytes = static_cast<DWORD>(value.size());
        const LONG status =
            RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type, value.data(), &valueBytes);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot read value %lu (%ld)\n", index, status);
            RegCloseKey(key);
            return 1;
        }
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring text(reinterpret_cast<const wchar_t*>(value.data()), valueBytes / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') {
                text.pop_back();
            }
            printLine(valueName, text);
        } else if (type == REG_DWORD && valueBytes == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, value.data(), sizeof(number));
            printLine(valueName, std::to_wstring(number));
        } else {
            printLine(valueName, L"(type " + std::to_wstring(type) + L")");
        }
    }
    RegCloseKey(key);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"version") {
        return printVersion(argv[2]);
    }
    if (argc == 3 && std::wstring(argv[1]) == L"uninstall") {
        return printUninstallEntry(argv[2]);
    }
    std::fputs("usage: vexlo-package-probe version FILE | uninstall NAME\n", stderr);
    return 2;
}
