#pragma once
// The value entry box's decisions that need no window: how the host's forwarded keys act on the
// box, where the caret keys move the selection, and how a refreshed text keeps the selection.
// The Windows EDIT control that carries them out is in value_entry_win32.cpp.

#include <cstddef>
#include <cstdint>

namespace zel::oneknob {

/// Characters the box takes (EM_LIMITTEXT); its texts are read into 128 units with the terminator.
inline constexpr std::size_t entryTextLimit = 127;
inline constexpr std::size_t entryTextCapacity = 128;

/// A selection as EM_SETSEL takes it: from the anchor `start` to the caret `end` (either order).
struct TextSelection {
    std::int32_t start;
    std::int32_t end;
    bool operator==(const TextSelection&) const = default;
};

enum class CaretKey {
    home,
    end,
    left,
    right
};

/// Where a caret key moves the selection. `selection` is the box's (start ≤ end), `caretAtStart`
/// tells that the caret sits at its start (only with a selection), `length` the text's length.
TextSelection moveCaret(CaretKey key, bool shift, TextSelection selection, bool caretAtStart,
                        std::int32_t length) noexcept;

/// The selection after the view replaced the box's text: all of the new text when all of the old
/// text was selected, else the old start and end.
TextSelection selectionAfterRefresh(TextSelection old, std::int32_t oldLength, std::int32_t newLength) noexcept;

/// What a key the host delivered through onKeyDown does to the open box.
struct EntryKey {
    enum class Action {
        notHandled,
        selectAll,
        copy,
        undo,
        cut,
        paste,
        tab,           ///< box key: commit and move the focus to the power switch
        enter,         ///< box key: commit
        escape,        ///< box key: cancel
        backspace,     ///< WM_CHAR 8
        caret,         ///< move the caret (`caret`)
        deleteForward, ///< WM_KEYDOWN VK_DELETE
        typeCharacter  ///< WM_CHAR `character`
    };
    Action action = Action::notHandled;
    CaretKey caret = CaretKey::home;
    char16_t character = 0;
};
EntryKey classifyEntryKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers) noexcept;

} // namespace zel::oneknob
