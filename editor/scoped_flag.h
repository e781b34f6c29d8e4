#pragma once
// A flag set for the length of a scope: the editor's re-entry and life-cycle guards (a call from
// the host that re-enters the view while the flag is set is refused).

namespace zel::oneknob {

class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

} // namespace zel::oneknob
