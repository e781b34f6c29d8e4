#pragma once
// The host's key events (IPlugView::onKeyDown/onKeyUp: a character, a VST 3 key code and modifier
// bits) in the editor's terms: Windows virtual keys, whatever platform this is built for.

#include <cstdint>

namespace zel::oneknob {

/// VST 3 key codes the editor looks at (IPlugView's VirtualKeyCodes).
namespace vstkey {
inline constexpr std::int16_t back = 1, tab = 2, enter = 4, escape = 6, space = 7, end = 9, home = 10, left = 11,
                              up = 12, right = 13, down = 14, keypadEnter = 19, insert = 21, del = 22, numpad0 = 24,
                              numpad9 = 33, add = 35, subtract = 37, decimal = 38, control = 55;
} // namespace vstkey

/// VST 3 modifier bits: Shift, Alt, the command key (Ctrl on Windows), the Mac control key
/// (the Windows key on Windows).
namespace vstmodifier {
inline constexpr std::int16_t shift = 1, alternate = 2, command = 4, control = 8;
} // namespace vstmodifier

/// Windows virtual-key codes (the values of VK_*).
enum class VirtualKey : std::uint32_t {
    none = 0,
    back = 0x08,
    tab = 0x09,
    enter = 0x0D,
    escape = 0x1B,
    space = 0x20,
    end = 0x23,
    home = 0x24,
    left = 0x25,
    up = 0x26,
    right = 0x27,
    down = 0x28,
    insert = 0x2D,
    del = 0x2E,
};

/// Which characters stand in for a key code outside the mapping table.
enum class KeyFallback {
    keyDown,  ///< Tab, Enter and Esc characters
    entryBox, ///< also Backspace (8): the keys forwarded to the value entry box
    keyUp,    ///< only Space and Enter
};

/// The virtual key of a host key event: by the key code's table, else by the character.
VirtualKey virtualKeyOf(std::int16_t keyCode, char16_t character, KeyFallback fallback) noexcept;

} // namespace zel::oneknob
