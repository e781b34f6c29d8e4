// A function marked as the audio path's functions are marked, that allocates and takes a lock.
// Under RealtimeSanitizer the program has to stop with a report: the rtsan preset's clean runs of
// the real audio paths only mean something while the marks and the sanitizer are both live, and
// this program fails its test the day either of them is lost (an empty mark, a missing flag).
#include "dsp/nonblocking.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex canaryLock;

// Called through a pointer, so that the compiler's own effect analysis does not see the call and
// only the run-time check can catch it.
int (*volatile allocate)(int) = [](int count) {
    std::lock_guard<std::mutex> hold(canaryLock);
    std::vector<int> values(static_cast<std::size_t>(count), 1);
    return values.back();
};

int audioPathThatBlocks(int count) noexcept VEXLO_NONBLOCKING { return allocate(count); }

} // namespace

int main()
{
    std::printf("canary: calling an allocating function from a nonblocking one\n");
    const int result = audioPathThatBlocks(64);
    std::printf("canary: not stopped (result %d)\n", result);
    return 0;
}
