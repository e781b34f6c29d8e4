#pragma once
// The editor's door into the effect. The editor reads the live values, turns the user's gestures
// into host edits (begin, perform, end) and applies undo and redo steps only while nothing else has
// touched the parameter. All calls come from the editor's (host UI) thread. Ten operations, in
// this order; no destructor of its own: the editor never deletes it, the effect outlives its editor.

#include <cstdint>

namespace zel::oneknob {

/// Selects the parameter of changeCount and applyIfUnchanged. The values are those an 8-bit
/// "which" carries across the interface: 0 the amount (parameter id 1), 1 the bypass (id 0).
enum class KnobParameter : std::uint8_t {
    amount = 0,
    bypass = 1
};

class KnobClient {
public:
    /// The shared normalised amount, plain read.
    virtual double amount() const noexcept = 0;
    /// Opens an amount gesture (a second begin while one is open is harmless).
    virtual void beginAmountEdit() noexcept = 0;
    /// Inside an amount gesture: stores the value (clamped to 0..1) and tells the host.
    virtual void setAmount(double normalized) noexcept = 0;
    virtual void endAmountEdit() noexcept = 0;
    virtual bool isBypassed() const noexcept = 0;
    /// Ends any open gesture first, then opens a bypass gesture.
    virtual void beginBypassEdit() noexcept = 0;
    virtual void setBypassed(bool on) noexcept = 0;
    virtual void endBypassEdit() noexcept = 0;
    /// Changes of the parameter that did not come from the editor (host, automation, state);
    /// 0 for a selector that names neither parameter.
    virtual std::uint64_t changeCount(KnobParameter which) const noexcept = 0;
    /// The undo/redo step: applies `value` only while the change counter equals `token` and the
    /// current value equals `expected`, inside an open gesture for that parameter.
    virtual bool applyIfUnchanged(KnobParameter which, double expected, std::uint64_t token, double value) noexcept = 0;

protected:
    ~KnobClient() = default;
};

} // namespace zel::oneknob
