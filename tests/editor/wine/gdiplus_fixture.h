#pragma once
// Shared by the editor's Wine tests: GDI+ for the whole program, loading a module by its path,
// saving bitmaps as PNG files and reading their locked pixels.
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel::oneknob::testing {

// Starts GDI+ before the first test and shuts it down after the last.
class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
    ULONG_PTR token_ = 0;
};

// Forward slashes of a build path as Windows separators.
inline std::wstring windowsPath(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

struct ModuleRelease {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using ModuleHolder = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

inline ModuleHolder loadModule(const wchar_t* path) { return ModuleHolder(LoadLibraryW(windowsPath(path).c_str())); }

inline bool savePng(Gdiplus::Bitmap& bitmap, const std::wstring& path)
{
    UINT count = 0;
    UINT bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) {
        return false;
    }
    std::vector<std::uint8_t> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) == L"image/png") {
            return bitmap.Save(path.c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
        }
    }
    return false;
}

// A copy of a bitmap's pixels as straight (not premultiplied) B, G, R, A bytes.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* at(int x, int y) const { return &bytes[static_cast<std::size_t>(y * width + x) * 4]; }
};

inline Pixels readPixels(Gdiplus::Bitmap& bitmap)
{
    Pixels pixels;
    pixels.width = static_cast<int>(bitmap.GetWidth());
    pixels.height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::Rect whole(0, 0, pixels.width, pixels.height);
    Gdiplus::BitmapData data{};
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
        return {};
    }
    pixels.bytes.resize(static_cast<std::size_t>(pixels.width * pixels.height) * 4);
    for (int y = 0; y < pixels.height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        std::copy(row, row + pixels.width * 4,
                  pixels.bytes.begin() + static_cast<std::ptrdiff_t>(y) * pixels.width * 4);
    }
    bitmap.UnlockBits(&data);
    return pixels;
}

} // namespace zel::oneknob::testing
