// Painting the whole editor: the top bar with the family monogram and the Undo, Redo and Help
// buttons, the help menu with its update section, and the scene (panel, value ring, shaded knob,
// value read-out, power switch, focus rings). Everything is composed off-screen in the back buffer
// and copied once, so the window never flickers. Painting keeps no state of its own apart from the
// back buffer, the fonts and the knob shader's cache: it draws from the view's fields and the
// effect's values each time. GDI+ failures are noted and drawing goes on.
#include <cmath>
#include <cwchar>

#include "editor/glyph_drawer.h"
#include "editor/knob_values.h"
#include "editor/knob_view.h"
#include "editor/scene_assets.h"
#include "editor/value_text.h"
#include "editor/view_geometry.h"

namespace zel::oneknob {

using Gdiplus::ARGB;
using Gdiplus::Color;
using Gdiplus::REAL;
using Gdiplus::RectF;

/// Fonts and the text format of the bar and menu, made once per view (GDI+ must be running).
struct PaintTools {
    std::unique_ptr<Gdiplus::FontFamily> family;
    std::unique_ptr<Gdiplus::Font> productName;        ///< 14 bold
    std::unique_ptr<Gdiplus::Font> versionLine;        ///< 11.7 regular
    std::unique_ptr<Gdiplus::Font> menuRow;            ///< 12.5 regular
    std::unique_ptr<Gdiplus::Font> resultLine;         ///< 11.7 bold
    std::unique_ptr<Gdiplus::Font> downloadRow;        ///< 12.5 bold
    std::unique_ptr<Gdiplus::StringFormat> text;       ///< centred lines, near edge, no wrapping
    std::unique_ptr<Gdiplus::StringFormat> updateText; ///< the same with ellipsis trimming
};

namespace {

constexpr const wchar_t* productName = L"ZEL Vexlo";
// Scene units to scene image space: 262/966 by 221/814, as floats.
constexpr REAL sceneImageScaleX = 0.27122152f;
constexpr REAL sceneImageScaleY = 0.27149877f;
constexpr ARGB clearColour = 0xff24292a;
constexpr const wchar_t* productVersion = L"2.0.0";

REAL real(double value) noexcept { return static_cast<REAL>(value); }

/// The editor's text family: "Segoe UI", or on a system without it (Wine) the first stand-in it
/// has (GDI+ draws no text at all with a family it did not find). Null when none is there.
std::unique_ptr<Gdiplus::FontFamily> editorFontFamily()
{
    for (const wchar_t* name : editorFaceNames) {
        auto family = std::make_unique<Gdiplus::FontFamily>(name);
        if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable())
            return family;
    }
    const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
    if (generic != nullptr && generic->IsAvailable())
        return std::unique_ptr<Gdiplus::FontFamily>(generic->Clone());
    return nullptr;
}

std::unique_ptr<PaintTools, PaintToolsDelete> makePaintTools()
{
    std::unique_ptr<PaintTools, PaintToolsDelete> tools(new PaintTools);
    tools->family = editorFontFamily();
    const Gdiplus::FontFamily* family = tools->family.get();
    if (family == nullptr)
        return tools; // no fonts: the bar and menu are drawn without their texts
    auto font = [family](double size, INT style) {
        return std::make_unique<Gdiplus::Font>(family, real(size), style, Gdiplus::UnitPixel);
    };
    tools->productName = font(14.0, Gdiplus::FontStyleBold);
    tools->versionLine = font(11.7, Gdiplus::FontStyleRegular);
    tools->menuRow = font(12.5, Gdiplus::FontStyleRegular);
    tools->resultLine = font(11.7, Gdiplus::FontStyleBold);
    tools->downloadRow = font(12.5, Gdiplus::FontStyleBold);
    tools->text = std::make_unique<Gdiplus::StringFormat>();
    tools->text->SetLineAlignment(Gdiplus::StringAlignmentCenter);
    tools->text->SetAlignment(Gdiplus::StringAlignmentNear);
    tools->text->SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    tools->updateText = std::unique_ptr<Gdiplus::StringFormat>(tools->text->Clone());
    tools->updateText->SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    return tools;
}

/// Draws a bitmap of the view's size onto the view's pixels one for one.
void copyLayer(Gdiplus::Graphics& graphics, Gdiplus::Bitmap& layer, Gdiplus::CompositingMode mode)
{
    const Gdiplus::GraphicsState saved = graphics.Save();
    graphics.ResetTransform();
    graphics.SetCompositingMode(mode);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.DrawImage(&layer, 0, 0, static_cast<INT>(layer.GetWidth()), static_cast<INT>(layer.GetHeight()));
    graphics.Restore(saved);
}

/// Sets the scene transform and drawing quality of a paint on a graphics object of the view's size.
void enterSceneImageSpace(Gdiplus::Graphics& graphics, const ViewSpaces& spaces)
{
    graphics.TranslateTransform(0.0f, real(spaces.barHeightDevice()));
    graphics.ScaleTransform(real(spaces.sceneScaleX()), real(spaces.sceneScaleY()));
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
    graphics.ScaleTransform(sceneImageScaleX, sceneImageScaleY);
}

/// One still layer at the view size: `image` drawn exactly as the scene draws it, over `background`.
std::unique_ptr<Gdiplus::Bitmap> resampledLayer(Gdiplus::Bitmap* image, const ViewSpaces& spaces, ARGB background)
{
    if (image == nullptr)
        return nullptr;
    auto layer = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(spaces.width), static_cast<INT>(spaces.height),
                                                   PixelFormat32bppPARGB);
    if (layer->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    Gdiplus::Graphics graphics(layer.get());
    if (graphics.Clear(Color(background)) != Gdiplus::Ok)
        return nullptr;
    enterSceneImageSpace(graphics, spaces);
    if (graphics.DrawImage(image, RectF(0.0f, 0.0f, 966.0f, 814.0f)) != Gdiplus::Ok)
        return nullptr;
    return layer;
}

} // namespace

/// One paint of one view: the drawing primitives and the parts, in the order they are layered.
struct ViewPainter {
    KnobView& view;
    Gdiplus::Graphics& graphics;
    PaintTools& tools;
    DrawStatus status;

    // Primitives.
    void roundedBox(const RectF& box, double radius, ARGB fill, ARGB border)
    {
        Gdiplus::GraphicsPath path;
        if (radius > 0.0) {
            const REAL d = real(2.0 * radius);
            path.AddArc(box.X, box.Y, d, d, 180.0f, 90.0f);
            path.AddArc(box.X + box.Width - d, box.Y, d, d, 270.0f, 90.0f);
            path.AddArc(box.X + box.Width - d, box.Y + box.Height - d, d, d, 0.0f, 90.0f);
            path.AddArc(box.X, box.Y + box.Height - d, d, d, 90.0f, 90.0f);
            path.CloseFigure();
        } else {
            path.AddRectangle(box);
        }
        Gdiplus::SolidBrush brush{Color(fill)};
        status.note(graphics.FillPath(&brush, &path));
        if (border != 0) {
            Gdiplus::Pen pen(Color(border), 0.8f);
            status.note(graphics.DrawPath(&pen, &path));
        }
    }

    void stroke(double x1, double y1, double x2, double y2, ARGB colour, double width)
    {
        Gdiplus::Pen pen(Color(colour), real(width));
        pen.SetStartCap(Gdiplus::LineCapRound);
        pen.SetEndCap(Gdiplus::LineCapRound);
        status.note(graphics.DrawLine(&pen, real(x1), real(y1), real(x2), real(y2)));
    }

    void label(const wchar_t* text, const RectF& box, const std::unique_ptr<Gdiplus::Font>& font, ARGB colour,
               const std::unique_ptr<Gdiplus::StringFormat>& format)
    {
        if (!font || !format)
            return;
        Gdiplus::SolidBrush brush{Color(colour)};
        status.note(graphics.DrawString(text, -1, font.get(), box, format.get(), &brush));
    }

    // The top bar and the menu, in bar px.
    void monogram(double offsetY);
    void barButton(std::int32_t item, double x, bool enabled, std::int32_t focusItem);
    void topBar();
    void helpMenu();
    void updateSection(double x, double y, double w, std::int32_t hoverKind);

    // The scene, in scene units.
    void scene();
    void powerSwitch(bool on, bool pressed, Color captionColour);
    void focusRings();
};

void ViewPainter::monogram(double offsetY)
{
    // The family prefix as three stroked capitals filling x 15..54, y 12..23 (with the caps).
    constexpr double width = 1.8;
    const double top = 12.9 + offsetY, bottom = 22.1 + offsetY, middle = (top + bottom) / 2.0;
    constexpr ARGB cyan = 0xff04d7e4, amber = 0xffffc04b, magenta = 0xffef3299;
    // Z
    stroke(15.9, top, 25.9, top, cyan, width);
    stroke(25.9, top, 15.9, bottom, cyan, width);
    stroke(15.9, bottom, 25.9, bottom, cyan, width);
    // E
    stroke(29.9, top, 29.9, bottom, amber, width);
    stroke(29.9, top, 38.9, top, amber, width);
    stroke(29.9, middle, 37.4, middle, amber, width);
    stroke(29.9, bottom, 38.9, bottom, amber, width);
    // L
    stroke(43.9, top, 43.9, bottom, magenta, width);
    stroke(43.9, bottom, 53.1, bottom, magenta, width);
    // The divider between the monogram and the rest of the bar.
    stroke(63.0, 9.0, 63.0, 25.0, 0xff596160, 1.0);
}

void ViewPainter::barButton(std::int32_t item, double x, bool enabled, std::int32_t focusItem)
{
    constexpr std::int32_t help = 1, undo = 4;
    const bool isHelp = item == help;
    ARGB fill = 0xff252d2e;
    if (isHelp && view.menuOpen_)
        fill = 0xff455253;
    else if (view.pressedItem_ == item)
        fill = 0xff455253;
    else if (enabled && view.hoverItem_ == item)
        fill = 0xff394546;
    roundedBox(RectF(real(x), 4.0f, 28.0f, 26.0f), 4.0, fill, 0xff4d5a5a);
    if (focusItem == item) {
        Gdiplus::Pen ring{Color(0xffbac5c3), 1.0f};
        status.note(graphics.DrawRectangle(&ring, RectF(real(x + 1.0), 5.0f, 26.0f, 24.0f)));
    }

    const double cx = x + 14.0, cy = 17.0;
    Gdiplus::Pen pen{Color(enabled ? 0xffd5dfdd : 0xff64706f), 1.25f};
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    auto point = [](double px, double py) { return Gdiplus::PointF(real(px), real(py)); };
    if (isHelp) {
        status.note(graphics.DrawEllipse(&pen, real(cx - 6.4), real(cy - 6.4), 12.8f, 12.8f));
        status.note(graphics.DrawBezier(&pen, point(cx - 2.3, cy - 1.9), point(cx - 2.3, cy - 5.0),
                                        point(cx + 3.7, cy - 4.5), point(cx + 2.1, cy - 0.9)));
        status.note(graphics.DrawBezier(&pen, point(cx + 2.1, cy - 0.9), point(cx + 1.6, cy), point(cx + 0.1, cy + 0.1),
                                        point(cx + 0.1, cy + 1.1)));
        Gdiplus::SolidBrush dot{Color(enabled ? 0xffd5dfdd : 0xff64706f)};
        status.note(graphics.FillEllipse(&dot, real(cx - 0.6), real(cy + 2.3), 1.4f, 1.4f));
        return;
    }
    const double d = item == undo ? 1.0 : -1.0; // Redo is Undo mirrored
    status.note(graphics.DrawBezier(&pen, point(cx - 6.0 * d, cy - 2.0), point(cx + 5.0 * d, cy - 5.0),
                                    point(cx + 9.0 * d, cy + 4.0), point(cx + 2.0 * d, cy + 6.0)));
    status.note(graphics.DrawLine(&pen, point(cx - 6.0 * d, cy - 2.0), point(cx - 1.5 * d, cy - 6.0)));
    status.note(graphics.DrawLine(&pen, point(cx - 6.0 * d, cy - 2.0), point(cx - 1.2 * d, cy + 1.1)));
}

void ViewPainter::topBar()
{
    const Gdiplus::GraphicsState saved = graphics.Save();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    roundedBox(RectF(0.5f, 0.5f, 313.0f, 33.0f), 0.0, 0xff24292a, 0xff434c4d);
    monogram(0.0); // (bar height − 34) / 2: the bar is 34 bar px at every scale

    const bool undoEnabled = !view.history_.undoStack().empty();
    const bool redoEnabled = !view.history_.redoStack().empty();
    std::int32_t focusItem = 0;
    if (view.focusVisible_ && view.focusIndex_ == 2)
        focusItem = 4;
    else if (view.focusVisible_ && view.focusIndex_ == 3)
        focusItem = 5;
    barButton(4, 314.0 - 100.0, undoEnabled, focusItem);
    barButton(5, 314.0 - 68.0, redoEnabled, focusItem);
    barButton(1, 314.0 - 36.0, true, focusItem);
    if (view.menuOpen_)
        helpMenu();
    status.note(graphics.Restore(saved));
}

void ViewPainter::helpMenu()
{
    // Bar px with the menu's shift of (0, 34 − 52) already applied to every y below.
    const updates::CheckStatus updateStatus = view.updateStatus();
    const bool found = updateStatus == updates::CheckStatus::updateAvailable;
    const bool hasResult =
        found || updateStatus == updates::CheckStatus::upToDate || updateStatus == updates::CheckStatus::failed;
    const double extra = found ? 32.0 : 0.0;
    const double rows = hasResult ? 61.0 : 32.0;

    roundedBox(RectF(86.0f, 40.0f, 222.0f, real(133.0 + extra + rows)), 8.0, 0xcc101616, 0);
    roundedBox(RectF(84.0f, 37.0f, 222.0f, real(132.0 + extra + rows)), 8.0, 0xff24292a, 0xff596160);
    label(productName, RectF(97.0f, 47.0f, 195.0f, 24.0f), tools.productName, 0xffefece3, tools.text);
    wchar_t versionLine[64];
    std::swprintf(versionLine, std::size(versionLine), L"Version %ls  \u00b7  VST3", productVersion);
    label(versionLine, RectF(97.0f, 72.0f, 195.0f, 19.0f), tools.versionLine, 0xffb5bfbd, tools.text);
    stroke(94.0, 97.0, 295.0, 97.0, 0xff525b5c, 1.0);

    if (view.hoverItem_ == 2 || view.hoverItem_ == 3)
        roundedBox(RectF(89.0f, view.hoverItem_ == 2 ? 101.0f : 134.0f, 211.0f, 29.0f), 4.0, 0xff344041, 0);
    label(L"User guide", RectF(97.0f, 101.0f, 192.0f, 29.0f), tools.menuRow, 0xffefece3, tools.text);
    label(L"Report an issue...", RectF(97.0f, 134.0f, 192.0f, 29.0f), tools.menuRow, 0xffefece3, tools.text);
    for (const double dy : {0.0, 33.0}) { // the external-link mark of both rows
        stroke(282.0, 118.0 + dy, 291.0, 110.0 + dy, 0xffbac5c3, 1.0);
        stroke(286.0, 110.0 + dy, 291.0, 110.0 + dy, 0xffbac5c3, 1.0);
        stroke(291.0, 110.0 + dy, 291.0, 115.0 + dy, 0xffbac5c3, 1.0);
    }
    const std::int32_t hoverKind = view.hoverItem_ == 6 ? 1 : view.hoverItem_ == 7 ? 2 : view.hoverItem_ == 8 ? 3 : 0;
    updateSection(89.0, 167.0, 211.0, hoverKind);
}

void ViewPainter::updateSection(double x, double y, double w, std::int32_t hoverKind)
{
    const updates::CheckStatus updateStatus = view.updateStatus();
    const Gdiplus::GraphicsState saved = graphics.Save();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    if (hoverKind == 1)
        roundedBox(RectF(real(x), real(y + 1.0), real(w), 29.0f), 4.0, 0xff344041, 0);
    const bool checking = updateStatus == updates::CheckStatus::checking;
    label(checking ? L"Checking..." : L"Check for updates", RectF(real(x + 8.0), real(y), real(w - 16.0), 32.0f),
          tools.menuRow, checking ? 0xffb5bfbd : 0xffefece3, tools.updateText);

    struct Result {
        const wchar_t* text;
        ARGB box;
        ARGB colour;
    };
    const Result* result = nullptr;
    static constexpr Result found{L"A new version is available.", 0xff133f49, 0xff8de8f4};
    static constexpr Result upToDate{L"You're up to date.", 0xff194b36, 0xff8df1b6};
    static constexpr Result failed{L"Could not check for updates.", 0xff453c29, 0xffffdfad};
    if (updateStatus == updates::CheckStatus::updateAvailable)
        result = &found;
    else if (updateStatus == updates::CheckStatus::upToDate)
        result = &upToDate;
    else if (updateStatus == updates::CheckStatus::failed)
        result = &failed;
    if (result != nullptr) {
        const double line = y + 32.0;
        roundedBox(RectF(real(x), real(line + 2.0), real(w), 25.0f), 4.0, result->box, 0);
        label(result->text, RectF(real(x + 8.0), real(line), real(w - 16.0), 29.0f), tools.resultLine, result->colour,
              tools.updateText);
        if (result == &found) {
            roundedBox(RectF(real(x), real(line + 30.0), real(w), 29.0f), 4.0, hoverKind == 2 ? 0xff376773 : 0xff245260,
                       0);
            label(L"Download", RectF(real(x + 8.0), real(line + 29.0), real(w - 16.0), 32.0f), tools.downloadRow,
                  0xfff5ffff, tools.updateText);
        }
    }
    // The result line itself (hover kind 3) has no hover look.
    status.note(graphics.Restore(saved));
}

void ViewPainter::scene()
{
    SceneAssets* assets = view.sceneAssets_.get();
    if (assets == nullptr)
        return; // the scene area keeps the clear colour
    const double t = clampedAmount(view.client_->amount());
    const bool on = !view.client_->isBypassed();
    const bool showValueText = view.editWindow_ == nullptr;
    const bool pressed = view.powerKeyDown_ != 0 || (view.powerMouseDown_ && view.powerPressInside_);

    const Gdiplus::GraphicsState sceneState = graphics.Save();
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);

    const Gdiplus::GraphicsState imageState = graphics.Save();
    status.note(graphics.ScaleTransform(sceneImageScaleX, sceneImageScaleY));
    // The panel is in the back buffer already (its layer was copied in as the clear).
    if (!view.panelLayer_) {
        if (Gdiplus::Bitmap* panel = assets->image(ImageSlot::panel))
            status.note(graphics.DrawImage(panel, RectF(0.0f, 0.0f, 966.0f, 814.0f)));
    }
    const double ring = ringAngle(t);
    Gdiplus::Bitmap* ringImage = assets->image(ImageSlot::valueRing);
    if (std::fabs(ring) >= 1e-8 && ringImage != nullptr) {
        const Gdiplus::GraphicsState ringState = graphics.Save();
        Gdiplus::GraphicsPath pie;
        // Centre (490.5, 478), radius 1200, from straight up; positive sweeps turn clockwise.
        pie.AddPie(-709.5f, -722.0f, 2400.0f, 2400.0f, 270.0f, real(ring));
        status.note(graphics.SetClip(&pie, Gdiplus::CombineModeIntersect));
        if (view.ringLayer_) {
            // The clip stays where it was set; the layer goes on pixel for pixel.
            status.note(graphics.ResetTransform());
            copyLayer(graphics, *view.ringLayer_, Gdiplus::CompositingModeSourceOver);
        } else {
            status.note(graphics.DrawImage(ringImage, RectF(0.0f, 0.0f, 966.0f, 814.0f)));
        }
        status.note(graphics.Restore(ringState));
    }
    assets->drawKnob(graphics, knobAngle(t), status);
    status.note(graphics.Restore(imageState));

    const Color textColour(0xff203934);
    if (showValueText) {
        wchar_t text[64];
        const std::size_t length = formatAmount(t, text, std::size(text));
        drawGlyphText(graphics, *assets, std::wstring_view(text, length), 133.0, 192.0, valueGlyphStyle, textColour,
                      status);
    }
    powerSwitch(on, pressed, textColour);
    status.note(graphics.Restore(sceneState));
}

void ViewPainter::powerSwitch(bool on, bool pressed, Color captionColour)
{
    SceneAssets& assets = *view.sceneAssets_;
    if (on) {
        // The lamp's glow: a radial fade from the warm centre to a transparent rim.
        Gdiplus::GraphicsPath glowArea;
        glowArea.AddEllipse(196.5f, 147.0f, 41.0f, 41.0f);
        Gdiplus::PathGradientBrush glow(&glowArea);
        status.note(glow.SetCenterColor(Color(0xa6ffbd51)));
        Color surround(0x00eaa130);
        INT surroundCount = 1;
        status.note(glow.SetSurroundColors(&surround, &surroundCount));
        const Color stops[] = {Color(0x00eaa130), Color(0x00eaa130), Color(0x15eaa130),
                               Color(0x47f4a21f), Color(0xa6ffbd51), Color(0xa6ffbd51)};
        REAL positions[] = {0.0f, 0.27f, 0.44f, 0.62f, 0.88f, 1.0f}; // from the rim to the centre
        status.note(glow.SetInterpolationColors(stops, positions, 6));
        status.note(graphics.FillPath(&glow, &glowArea));
    }
    const RectF body(204.5f, 155.0f, 25.0f, 25.0f);
    Gdiplus::LinearGradientBrush metal(body, Color(0xffa28b52), Color(0xffa5905a), 55.0f, FALSE);
    const Color metalStops[] = {Color(0xffa28b52), Color(0xff493b25), Color(0xff1b221d), Color(0xffa5905a)};
    REAL metalPositions[] = {0.0f, 0.35f, 0.62f, 1.0f};
    status.note(metal.SetInterpolationColors(metalStops, metalPositions, 4));
    status.note(metal.SetWrapMode(Gdiplus::WrapModeTile));
    status.note(graphics.FillEllipse(&metal, body));
    Gdiplus::Pen rim{Color(0xff443d2b), 1.0f};
    status.note(graphics.DrawEllipse(&rim, body));

    if (Gdiplus::Bitmap* lamp = assets.image(on ? ImageSlot::lampOn : ImageSlot::lampOff)) {
        const double side = pressed ? 23.28 : 24.0; // pressed: 3 % smaller and 0.6 lower
        const double centreY = pressed ? 168.1 : 167.5;
        status.note(graphics.DrawImage(
            lamp, RectF(real(217.0 - side / 2.0), real(centreY - side / 2.0), real(side), real(side))));
    }
    drawGlyphText(graphics, assets, on ? L"ON" : L"OFF", 217.0, 187.5, labelGlyphStyle, captionColour, status);
}

void ViewPainter::focusRings()
{
    if (!view.focusVisible_ || view.editWindow_ != nullptr)
        return;
    Gdiplus::Pen dotted{Color(0x8cbccbb3), 0.6f};
    dotted.SetDashStyle(Gdiplus::DashStyleDot);
    if (view.focusIndex_ == 0)
        status.note(graphics.DrawEllipse(&dotted, 85.0f, 81.0f, 96.0f, 96.0f)); // the knob
    else if (view.focusIndex_ == 1)
        status.note(graphics.DrawEllipse(&dotted, 197.0f, 154.0f, 40.0f, 40.0f)); // the power switch
    // Undo and Redo show their focus in the top bar.
}

void PaintToolsDelete::operator()(PaintTools* tools) const noexcept { delete tools; }

void KnobView::releasePaintTools() noexcept { paintTools_.reset(); }

void KnobView::dropPaintBuffers() noexcept
{
    backBuffer_.reset();
    panelLayer_.reset();
    ringLayer_.reset();
}

void KnobView::paint(HDC dc, bool printing) noexcept
{
    if (dc == nullptr || width_ <= 0 || height_ <= 0 || gdiplusToken_ == 0)
        return;
    try {
        if (!backBuffer_) {
            backBuffer_ = std::make_unique<Gdiplus::Bitmap>(width_, height_, PixelFormat32bppPARGB);
            if (backBuffer_->GetLastStatus() != Gdiplus::Ok) {
                backBuffer_.reset();
                return;
            }
        }
        if (!paintTools_)
            paintTools_ = makePaintTools();
        // The still layers; without them (no assets, no memory) the scene resamples its images.
        const ViewSpaces spaces{static_cast<double>(width_), static_cast<double>(height_)};
        if (sceneAssets_ && !panelLayer_)
            panelLayer_ = resampledLayer(sceneAssets_->image(ImageSlot::panel), spaces, clearColour);
        if (sceneAssets_ && !ringLayer_)
            ringLayer_ = resampledLayer(sceneAssets_->image(ImageSlot::valueRing), spaces, 0);
    } catch (...) {
        return; // out of memory: nothing is drawn this time
    }

    {
        Gdiplus::Graphics graphics(backBuffer_.get());
        ViewPainter painter{*this, graphics, *paintTools_, {}};
        const ViewSpaces spaces{static_cast<double>(width_), static_cast<double>(height_)};
        // The clear colour with the panel on it, as one copy when the panel's layer exists.
        if (panelLayer_)
            copyLayer(graphics, *panelLayer_, Gdiplus::CompositingModeSourceCopy);
        else
            graphics.Clear(Color(clearColour));
        const Gdiplus::GraphicsState saved = graphics.Save();
        graphics.TranslateTransform(0.0f, real(spaces.barHeightDevice()));
        graphics.ScaleTransform(real(spaces.sceneScaleX()), real(spaces.sceneScaleY()));
        painter.scene();
        painter.focusRings();
        graphics.Restore(saved);
        graphics.ScaleTransform(real(spaces.barScale()), real(spaces.barScale()));
        painter.topBar();
    }
    {
        Gdiplus::Graphics target(dc);
        target.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        target.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        target.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        target.DrawImage(backBuffer_.get(), 0, 0, width_, height_);
    }

    if (printing && editWindow_ != nullptr && entryBoxIsOurs() && window_ != nullptr) {
        // WM_PRINT reaches only this window: print the entry box over the picture at its place.
        RECT box{};
        GetWindowRect(editWindow_, &box);
        MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&box), 2);
        const int saved = SaveDC(dc);
        POINT origin{};
        GetViewportOrgEx(dc, &origin);
        SetViewportOrgEx(dc, origin.x + box.left, origin.y + box.top, nullptr);
        SendMessageW(editWindow_, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
        RestoreDC(dc, saved);
    }
}

} // namespace zel::oneknob
