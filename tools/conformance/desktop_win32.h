#pragma once
// A desktop for editor tests: a real top-level window to embed a view in, this thread's message
// loop, screenshots through WM_PRINT, PNG files through GDI+ and the tolerance screenshots are
// compared under. Used by the conformance host and by the editor's own Windows tests.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel::conformance {

/// A visible top-level window that plays the host's editor frame.
class HostWindow {
public:
    HostWindow(int clientWidth, int clientHeight);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND handle() const { return window; }
    /// Destroys the window now (a host that tears down its frame).
    void destroy();
    /// The first child window of the given class, or null.
    HWND childOfClass(const wchar_t* className) const;

private:
    HWND window = nullptr;
};

/// Runs this thread's message loop for the given time (timers and paints are delivered).
void pumpMessages(int milliseconds);
/// Delivers only this thread's timer messages for the given time: paints stay pending, so an
/// invalidated window keeps its update region.
void pumpTimersOnly(int milliseconds);

/// 32-bit BGRA pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
};

/// The window's picture as WM_PRINT paints it into a bitmap of the given size.
Picture printWindow(HWND window, int width, int height);
/// PNG files through GDI+ (true on success).
bool savePng(const Picture& picture, const std::wstring& path);
Picture loadPng(const std::wstring& path);

/// How far two pictures of the same size are apart.
struct PictureDifference {
    bool sameSize = false;
    double fractionOff = 1.0;  ///< pixels whose largest channel difference exceeds 24 levels
    double meanAbsolute = 255; ///< mean channel difference over all pixels
    int largest = 255;
};
PictureDifference comparePictures(const Picture& a, const Picture& b);
/// The tolerance our screenshots are held to against their references: at most 0.5 % of the
/// pixels off by more than 24 levels in any channel, and a mean difference below 1.5 levels (text
/// anti-aliasing and resampling may differ by a level or two between library builds).
bool withinScreenshotTolerance(const PictureDifference& difference);

} // namespace zel::conformance
