#include "editor/value_entry.h"

#include "editor/host_keys.h"

#include <algorithm>

namespace zel::oneknob {

TextSelection moveCaret(CaretKey key, bool shift, TextSelection selection, bool caretAtStart,
                        std::int32_t length) noexcept
{
    const bool hasSelection = selection.start != selection.end;
    const bool atStart = hasSelection && caretAtStart;
    const std::int32_t caret = atStart ? selection.start : selection.end;
    std::int32_t target = caret;
    switch (key) {
    case CaretKey::home:
        target = 0;
        break;
    case CaretKey::end:
        target = length;
        break;
    case CaretKey::left:
        target = (shift || !hasSelection) ? std::max(caret - 1, 0) : selection.start;
        break;
    case CaretKey::right:
        target = (shift || !hasSelection) ? std::min(caret + 1, length) : selection.end;
        break;
    }
    if (!shift)
        return {target, target};
    const std::int32_t anchor = !hasSelection ? selection.start : (atStart ? selection.end : selection.start);
    return {anchor, target};
}

TextSelection selectionAfterRefresh(TextSelection old, std::int32_t oldLength, std::int32_t newLength) noexcept
{
    if (old.start == 0 && old.end >= oldLength)
        return {0, newLength};
    return old;
}

EntryKey classifyEntryKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers) noexcept
{
    using Action = EntryKey::Action;
    EntryKey result;
    if ((modifiers & (vstmodifier::alternate | vstmodifier::control)) != 0)
        return result;
    const VirtualKey key = virtualKeyOf(keyCode, character, KeyFallback::entryBox);
    const bool shift = (modifiers & vstmodifier::shift) != 0;

    if ((modifiers & vstmodifier::command) != 0) {
        // The letter of a Ctrl chord: the character upper-cased, control characters 1..26 as A..Z.
        char16_t letter = character;
        if (letter >= u'a' && letter <= u'z')
            letter = static_cast<char16_t>(letter - u'a' + u'A');
        else if (letter >= 1 && letter <= 26)
            letter = static_cast<char16_t>(letter - 1 + u'A');
        if (letter == u'A')
            result.action = Action::selectAll;
        else if (letter == u'C' || key == VirtualKey::insert)
            result.action = Action::copy;
        else if (letter == u'Z')
            result.action = Action::undo;
        else if (letter == u'X')
            result.action = Action::cut;
        else if (letter == u'V')
            result.action = Action::paste;
        return result;
    }

    switch (key) {
    case VirtualKey::tab:
        result.action = Action::tab;
        return result;
    case VirtualKey::enter:
        result.action = Action::enter;
        return result;
    case VirtualKey::escape:
        result.action = Action::escape;
        return result;
    case VirtualKey::back:
        result.action = Action::backspace;
        return result;
    case VirtualKey::home:
    case VirtualKey::end:
    case VirtualKey::left:
    case VirtualKey::right:
        result.action = Action::caret;
        result.caret = key == VirtualKey::home   ? CaretKey::home
                       : key == VirtualKey::end  ? CaretKey::end
                       : key == VirtualKey::left ? CaretKey::left
                                                 : CaretKey::right;
        return result;
    case VirtualKey::del:
        result.action = shift ? Action::cut : Action::deleteForward;
        return result;
    case VirtualKey::insert:
        if (shift) {
            result.action = Action::paste;
            return result;
        }
        break;
    default:
        break;
    }

    char16_t typed = character;
    if (typed == 0) {
        if (keyCode >= vstkey::numpad0 && keyCode <= vstkey::numpad9)
            typed = static_cast<char16_t>(u'0' + (keyCode - vstkey::numpad0));
        else if (keyCode == vstkey::add)
            typed = u'+';
        else if (keyCode == vstkey::subtract)
            typed = u'-';
        else if (keyCode == vstkey::decimal)
            typed = u'.';
        else if (key == VirtualKey::space)
            typed = u' ';
    }
    if (typed < 32 || typed == 127)
        return result;
    result.action = Action::typeCharacter;
    result.character = typed;
    return result;
}

} // namespace zel::oneknob
