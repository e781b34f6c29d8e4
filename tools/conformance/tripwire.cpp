#include "tripwire.h"

#if defined(__linux__) && !defined(VEXLO_SANITIZER_RUNTIME)
#define VEXLO_TRIPWIRE 1
#else
#define VEXLO_TRIPWIRE 0
#endif

#include <atomic>
#include <cstdlib>

#if VEXLO_TRIPWIRE
#include <cstdarg>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zel::conformance::tripwire {
namespace {
thread_local bool armed = false;
thread_local std::uint64_t events = 0;
thread_local const char* names[4] = {};
std::atomic<bool> hooked{VEXLO_TRIPWIRE != 0};
} // namespace

void record(const char* name) noexcept
{
    if (!armed)
        return;
    if (events < 4)
        names[events] = name;
    ++events;
}

void markAvailable() noexcept { hooked = true; }
bool available() noexcept { return hooked; }

void arm() noexcept
{
    events = 0;
    for (auto& n : names)
        n = nullptr;
    armed = true;
}

std::uint64_t disarm() noexcept
{
    armed = false;
    return events;
}

std::string lastEvents()
{
    std::string s;
    for (const char* n : names)
        if (n != nullptr)
            s += std::string(s.empty() ? "" : ",") + n;
    return s;
}

#if !defined(_WIN32)
void selfTest() noexcept
{
    void* volatile p = std::malloc(16);
    std::free(p);
}
// On Linux the interposition below reaches the plug-in through the dynamic linker.
void instrumentModule(void*) noexcept {}
#endif

} // namespace zel::conformance::tripwire

#if VEXLO_TRIPWIRE
using zel::conformance::tripwire::record;

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) noexcept
{
    record("malloc");
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    record("calloc");
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept
{
    record("realloc");
    return __libc_realloc(p, size);
}
void free(void* p) noexcept
{
    if (p != nullptr)
        record("free");
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    record("memalign");
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    record("aligned_alloc");
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    record("posix_memalign");
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
} // extern "C"

// Interposed entry points: counted, then forwarded to the next definition (libc/libpthread).
#define VEXLO_FORWARD_WITH(exceptionSpec, ret, name, params, args)                                                     \
    extern "C" ret name params exceptionSpec                                                                           \
    {                                                                                                                  \
        record(#name);                                                                                                 \
        using Fn = ret(*) params;                                                                                      \
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                                                \
        return next args;                                                                                              \
    }
#define VEXLO_FORWARD(ret, name, params, args) VEXLO_FORWARD_WITH(, ret, name, params, args)
#define VEXLO_FORWARD_NX(ret, name, params, args) VEXLO_FORWARD_WITH(noexcept, ret, name, params, args)

VEXLO_FORWARD_NX(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VEXLO_FORWARD_NX(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VEXLO_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VEXLO_FORWARD(int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
              (c, m, t))
VEXLO_FORWARD_NX(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VEXLO_FORWARD_NX(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VEXLO_FORWARD_NX(int, pthread_create, (pthread_t * t, const pthread_attr_t* a, void* (*f)(void*), void* arg),
                 (t, a, f, arg))
VEXLO_FORWARD(int, pthread_join, (pthread_t t, void** r), (t, r))
VEXLO_FORWARD(int, sem_wait, (sem_t * s), (s))
VEXLO_FORWARD(int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
VEXLO_FORWARD(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
VEXLO_FORWARD(int, usleep, (useconds_t u), (u))
VEXLO_FORWARD(unsigned, sleep, (unsigned s), (s))
VEXLO_FORWARD_NX(int, sched_yield, (), ())
VEXLO_FORWARD(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
VEXLO_FORWARD(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
VEXLO_FORWARD(int, close, (int fd), (fd))
VEXLO_FORWARD(FILE*, fopen, (const char* p, const char* m), (p, m))
VEXLO_FORWARD(int, puts, (const char* s), (s))
VEXLO_FORWARD_NX(void*, mmap, (void* a, size_t l, int p, int f, int fd, off_t o), (a, l, p, f, fd, o))
VEXLO_FORWARD_NX(int, munmap, (void* a, size_t l), (a, l))
VEXLO_FORWARD_NX(void*, dlopen, (const char* f, int m), (f, m))
VEXLO_FORWARD(void, __cxa_throw, (void* e, void* t, void (*d)(void*)), (e, t, d))
#endif
