#include "desktop_win32.h"

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zel::conformance {
namespace {

const wchar_t hostClassName[] = L"VexloConformanceHostFrame";

LRESULT CALLBACK hostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerHostClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &hostProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = hostClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

/// GDI+ for this process, started on first use and kept until exit.
bool gdiplusRunning()
{
    static const bool running = [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return running;
}

bool pngEncoder(CLSID& encoder)
{
    UINT count = 0, bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    std::vector<unsigned char> storage(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            encoder = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

template <typename Step>
void pumpFor(int milliseconds, Step step)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
}

} // namespace

HostWindow::HostWindow(int clientWidth, int clientHeight)
{
    registerHostClass();
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    window = CreateWindowExW(0, hostClassName, L"Vexlo editor host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                             40, 40, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    pumpMessages(10);
}

HostWindow::~HostWindow() { destroy(); }

void HostWindow::destroy()
{
    if (window != nullptr)
        DestroyWindow(window);
    window = nullptr;
}

HWND HostWindow::childOfClass(const wchar_t* className) const
{
    return window != nullptr ? FindWindowExW(window, nullptr, className, nullptr) : nullptr;
}

void pumpMessages(int milliseconds)
{
    pumpFor(milliseconds, [] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    });
}

void pumpTimersOnly(int milliseconds)
{
    pumpFor(milliseconds, [] {
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE))
            DispatchMessageW(&message);
    });
}

Picture printWindow(HWND window, int width, int height)
{
    Picture picture;
    if (window == nullptr || width <= 0 || height <= 0)
        return picture;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (dc != nullptr && bitmap != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        std::memset(bits, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
        GdiFlush();
        const auto* source = static_cast<const std::uint32_t*>(bits);
        picture.width = width;
        picture.height = height;
        picture.pixels.assign(source, source + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::uint32_t& pixel : picture.pixels)
            pixel |= 0xff000000u; // GDI leaves the alpha byte undefined
        SelectObject(dc, old);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (dc != nullptr)
        DeleteDC(dc);
    return picture;
}

bool savePng(const Picture& picture, const std::wstring& path)
{
    CLSID encoder{};
    if (picture.empty() || !gdiplusRunning() || !pngEncoder(encoder))
        return false;
    std::vector<std::uint32_t> copy = picture.pixels;
    Gdiplus::Bitmap bitmap(picture.width, picture.height, picture.width * 4, PixelFormat32bppRGB,
                           reinterpret_cast<BYTE*>(copy.data()));
    return bitmap.Save(path.c_str(), &encoder, nullptr) == Gdiplus::Ok;
}

Picture loadPng(const std::wstring& path)
{
    Picture picture;
    if (!gdiplusRunning())
        return picture;
    Gdiplus::Bitmap bitmap(path.c_str());
    if (bitmap.GetLastStatus() != Gdiplus::Ok)
        return picture;
    const int width = static_cast<int>(bitmap.GetWidth()), height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::Rect area(0, 0, width, height);
    Gdiplus::BitmapData data{};
    if (width <= 0 || height <= 0 ||
        bitmap.LockBits(&area, Gdiplus::ImageLockModeRead, PixelFormat32bppRGB, &data) != Gdiplus::Ok)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(data.Scan0) +
                                                                 static_cast<std::ptrdiff_t>(y) * data.Stride);
        for (int x = 0; x < width; ++x)
            picture
                .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                row[x] | 0xff000000u;
    }
    bitmap.UnlockBits(&data);
    return picture;
}

PictureDifference comparePictures(const Picture& a, const Picture& b)
{
    PictureDifference difference;
    if (a.empty() || a.width != b.width || a.height != b.height)
        return difference;
    difference.sameSize = true;
    std::size_t off = 0;
    double sum = 0.0;
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        int pixelLargest = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int ca = static_cast<int>((a.pixels[i] >> shift) & 0xffu);
            const int cb = static_cast<int>((b.pixels[i] >> shift) & 0xffu);
            const int d = std::abs(ca - cb);
            sum += d;
            pixelLargest = std::max(pixelLargest, d);
        }
        largest = std::max(largest, pixelLargest);
        if (pixelLargest > 24)
            ++off;
    }
    difference.fractionOff = static_cast<double>(off) / static_cast<double>(a.pixels.size());
    difference.meanAbsolute = sum / (3.0 * static_cast<double>(a.pixels.size()));
    difference.largest = largest;
    return difference;
}

bool withinScreenshotTolerance(const PictureDifference& difference)
{
    return difference.sameSize && difference.fractionOff <= 0.005 && difference.meanAbsolute < 1.5;
}

} // namespace zel::conformance
