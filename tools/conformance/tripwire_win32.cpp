// The real-time tripwire for the Windows build: the plug-in DLL imports its C runtime (msvcrt),
// kernel and thread functions; after loading, every import named below is pointed at a counting
// wrapper that forwards to the original. C++ exceptions of a mingw-w64 DLL are raised through
// RaiseException, so that entry counts thrown exceptions.

#include "tripwire.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zel::conformance::tripwire {

namespace {

// One wrapper per hooked import: counts, then calls the original through a stored pointer.
// (WINAPI and __cdecl are the same single calling convention on x64.)
#define VEXLO_HOOK(ret, name, params, args)                                                                            \
    using name##Function = ret(WINAPI*) params;                                                                        \
    name##Function original_##name = nullptr;                                                                          \
    ret WINAPI hooked_##name params                                                                                    \
    {                                                                                                                  \
        record(#name);                                                                                                 \
        return original_##name args;                                                                                   \
    }
#define VEXLO_HOOK_CRT VEXLO_HOOK

VEXLO_HOOK_CRT(void*, malloc, (size_t n), (n))
VEXLO_HOOK_CRT(void*, calloc, (size_t a, size_t b), (a, b))
VEXLO_HOOK_CRT(void*, realloc, (void* p, size_t n), (p, n))
VEXLO_HOOK_CRT(void, free, (void* p), (p))
VEXLO_HOOK_CRT(int, puts, (const char* s), (s))
VEXLO_HOOK_CRT(FILE*, fopen, (const char* p, const char* m), (p, m))
VEXLO_HOOK_CRT(size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
VEXLO_HOOK(void, EnterCriticalSection, (LPCRITICAL_SECTION c), (c))
VEXLO_HOOK(BOOL, TryEnterCriticalSection, (LPCRITICAL_SECTION c), (c))
VEXLO_HOOK(void, AcquireSRWLockExclusive, (PSRWLOCK l), (l))
VEXLO_HOOK(void, AcquireSRWLockShared, (PSRWLOCK l), (l))
VEXLO_HOOK(DWORD, WaitForSingleObject, (HANDLE h, DWORD t), (h, t))
VEXLO_HOOK(DWORD, WaitForMultipleObjects, (DWORD n, const HANDLE* h, BOOL a, DWORD t), (n, h, a, t))
VEXLO_HOOK(void, Sleep, (DWORD t), (t))
VEXLO_HOOK(DWORD, SleepEx, (DWORD t, BOOL a), (t, a))
VEXLO_HOOK(LPVOID, HeapAlloc, (HANDLE h, DWORD f, SIZE_T n), (h, f, n))
VEXLO_HOOK(BOOL, HeapFree, (HANDLE h, DWORD f, LPVOID p), (h, f, p))
VEXLO_HOOK(LPVOID, VirtualAlloc, (LPVOID a, SIZE_T n, DWORD t, DWORD p), (a, n, t, p))
VEXLO_HOOK(BOOL, VirtualFree, (LPVOID a, SIZE_T n, DWORD t), (a, n, t))
VEXLO_HOOK(HANDLE, CreateThread,
           (LPSECURITY_ATTRIBUTES s, SIZE_T n, LPTHREAD_START_ROUTINE f, LPVOID p, DWORD c, LPDWORD i),
           (s, n, f, p, c, i))
VEXLO_HOOK(HANDLE, CreateFileW, (LPCWSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t),
           (n, a, s, sa, c, f, t))
VEXLO_HOOK(BOOL, WriteFile, (HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o), (h, b, n, w, o))
VEXLO_HOOK(HMODULE, LoadLibraryW, (LPCWSTR n), (n))
VEXLO_HOOK(HMODULE, LoadLibraryA, (LPCSTR n), (n))
VEXLO_HOOK(void, RaiseException, (DWORD c, DWORD f, DWORD n, const ULONG_PTR* a), (c, f, n, a))

struct Hook {
    const char* name;
    void* wrapper;
    void** original;
};

#define VEXLO_ENTRY(name)                                                                                              \
    {                                                                                                                  \
#name, reinterpret_cast < void*>(&hooked_##name), reinterpret_cast < void**>(&original_##name)                 \
    }
const Hook hooks[] = {VEXLO_ENTRY(malloc),
                      VEXLO_ENTRY(calloc),
                      VEXLO_ENTRY(realloc),
                      VEXLO_ENTRY(free),
                      VEXLO_ENTRY(puts),
                      VEXLO_ENTRY(fopen),
                      VEXLO_ENTRY(fwrite),
                      VEXLO_ENTRY(EnterCriticalSection),
                      VEXLO_ENTRY(TryEnterCriticalSection),
                      VEXLO_ENTRY(AcquireSRWLockExclusive),
                      VEXLO_ENTRY(AcquireSRWLockShared),
                      VEXLO_ENTRY(WaitForSingleObject),
                      VEXLO_ENTRY(WaitForMultipleObjects),
                      VEXLO_ENTRY(Sleep),
                      VEXLO_ENTRY(SleepEx),
                      VEXLO_ENTRY(HeapAlloc),
                      VEXLO_ENTRY(HeapFree),
                      VEXLO_ENTRY(VirtualAlloc),
                      VEXLO_ENTRY(VirtualFree),
                      VEXLO_ENTRY(CreateThread),
                      VEXLO_ENTRY(CreateFileW),
                      VEXLO_ENTRY(WriteFile),
                      VEXLO_ENTRY(LoadLibraryW),
                      VEXLO_ENTRY(LoadLibraryA),
                      VEXLO_ENTRY(RaiseException)};

} // namespace

void selfTest() noexcept
{
    if (original_malloc == nullptr || original_free == nullptr)
        return;
    hooked_free(hooked_malloc(16));
}

void instrumentModule(void* moduleHandle) noexcept
{
    auto* base = static_cast<unsigned char*>(moduleHandle);
    if (base == nullptr)
        return;
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0;
         ++import) {
        auto* lookup = reinterpret_cast<IMAGE_THUNK_DATA64*>(
            base + (import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk));
        auto* address = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + import->FirstThunk);
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++address) {
            if (IMAGE_SNAP_BY_ORDINAL64(lookup->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData);
            for (const Hook& hook : hooks) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0)
                    continue;
                DWORD oldProtection = 0;
                if (VirtualProtect(&address->u1.Function, sizeof(ULONGLONG), PAGE_READWRITE, &oldProtection) == 0)
                    continue;
                if (*hook.original == nullptr)
                    *hook.original = reinterpret_cast<void*>(address->u1.Function);
                address->u1.Function = reinterpret_cast<ULONGLONG>(hook.wrapper);
                VirtualProtect(&address->u1.Function, sizeof(ULONGLONG), oldProtection, &oldProtection);
                markAvailable();
            }
        }
    }
}

} // namespace zel::conformance::tripwire
