#include "editor/host_keys.h"

namespace zel::oneknob {

VirtualKey virtualKeyOf(std::int16_t keyCode, char16_t character, KeyFallback fallback) noexcept
{
    switch (keyCode) {
    case vstkey::back:
        return VirtualKey::back;
    case vstkey::tab:
        return VirtualKey::tab;
    case vstkey::enter:
    case vstkey::keypadEnter:
        return VirtualKey::enter;
    case vstkey::escape:
        return VirtualKey::escape;
    case vstkey::space:
        return VirtualKey::space;
    case vstkey::end:
        return VirtualKey::end;
    case vstkey::home:
        return VirtualKey::home;
    case vstkey::left:
        return VirtualKey::left;
    case vstkey::up:
        return VirtualKey::up;
    case vstkey::right:
        return VirtualKey::right;
    case vstkey::down:
        return VirtualKey::down;
    case vstkey::insert:
        return VirtualKey::insert;
    case vstkey::del:
        return VirtualKey::del;
    default:
        break;
    }
    switch (fallback) {
    case KeyFallback::keyUp:
        if (character == u' ')
            return VirtualKey::space;
        return character == 13 ? VirtualKey::enter : VirtualKey::none;
    case KeyFallback::entryBox:
        if (character == 8)
            return VirtualKey::back;
        [[fallthrough]];
    case KeyFallback::keyDown:
        if (character == 9)
            return VirtualKey::tab;
        if (character == 13)
            return VirtualKey::enter;
        return character == 27 ? VirtualKey::escape : VirtualKey::none;
    }
    return VirtualKey::none;
}

} // namespace zel::oneknob
