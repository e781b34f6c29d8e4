#include "updates/winhttp_fetch.h"

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "deployment/deployment.h"
#include "updates/response_rules.h"

namespace zel::updates {
namespace {

constexpr wchar_t requestHeaders[] =
    L"Accept: application/json\r\nAccept-Encoding: identity\r\nCache-Control: no-cache\r\n";
constexpr DWORD readChunkBytes = 2048;

class Handle {
public:
    explicit Handle(HINTERNET handle) noexcept : handle_(handle) {}
    ~Handle()
    {
        if (handle_) {
            WinHttpCloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

std::wstring widen(std::string_view ascii)
{
    std::wstring wide;
    wide.reserve(ascii.size());
    for (const char c : ascii) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

bool readOsVersion(VersionTriple& version) noexcept
{
    using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) {
        return false;
    }
    // Through void(*)() so that the compiler accepts the cast to the real signature.
    const auto raw = reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion"));
    if (!raw) {
        return false;
    }
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(raw);
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0) {
        return false;
    }
    version = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    return true;
}

// The header as text, ASCII only. Result: true with the value, false with found = false when the
// header is absent, false with found = true on any other failure (including a value too long for
// the room of roomChars characters, or a character outside ASCII).
bool queryTextHeader(HINTERNET request, DWORD query, std::size_t roomChars, std::string& value, bool& found)
{
    std::wstring buffer(roomChars + 1, L'\0');
    auto bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    found = true;
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        found = GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND;
        return false;
    }
    buffer.resize(std::min<std::size_t>(bytes / sizeof(wchar_t), roomChars));
    value.clear();
    for (const wchar_t c : buffer) {
        if (c == L'\0' || c > 0x7F) {
            return false;
        }
        value += static_cast<char>(c);
    }
    return true;
}

}  // namespace

ServerEndpoint buildUpdateServer()
{
    return ServerEndpoint{widen(deployment::updateHost), deployment::updatePort};
}

CheckStatus WinHttpFetch::run(const Session::Job& job, const Clock& clock)
{
    constexpr CheckStatus failed = CheckStatus::Failed;
    if (instance_) {
        CallbackMayRunLong(instance_);
    }
    const auto remaining = [&] { return remainingMilliseconds(job, clock.now()); };
    // Every WinHTTP time-out is the time left, so that the exchange ends at the job's deadline.
    const auto refreshTimeouts = [&](HINTERNET handle) {
        const std::int64_t ms = remaining();
        if (ms <= 0) {
            return false;
        }
        const int timeout = static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
        return WinHttpSetTimeouts(handle, timeout, timeout, timeout, timeout) != FALSE;
    };

    if (remaining() <= 0) {
        return failed;
    }
    PlatformDescriptor platform{"windows", "vst3", "x86_64", {}};
    if (!readOsVersion(platform.osVersion)) {
        return failed;
    }
    const std::wstring path = L"/updates/v1/" + widen(job.request.slug) + L".json";

    const Handle session(WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session || !refreshTimeouts(session.get())) {
        return failed;
    }
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
            return failed;
        }
    }
    if (remaining() <= 0) {
        return failed;
    }
    const Handle connection(WinHttpConnect(session.get(), server_.host.c_str(), server_.port, 0));
    if (!connection || remaining() <= 0) {
        return failed;
    }
    const Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
    if (!request) {
        return failed;
    }
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof(autologon)) ||
        !refreshTimeouts(request.get())) {
        return failed;
    }
    if (!WinHttpSendRequest(request.get(), requestHeaders, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !refreshTimeouts(request.get()) || !WinHttpReceiveResponse(request.get(), nullptr) || remaining() <= 0) {
        return failed;
    }

    DWORD statusCode = 0;
    DWORD statusBytes = sizeof(statusCode);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &statusCode, &statusBytes, WINHTTP_NO_HEADER_INDEX) ||
        statusCode != 200) {
        return failed;  // redirects are never followed: a 3xx ends here
    }
    std::string header;
    bool found = false;
    if (!queryTextHeader(request.get(), WINHTTP_QUERY_CONTENT_TYPE, 99, header, found) ||
        !acceptableContentType(header)) {
        return failed;
    }
    if (queryTextHeader(request.get(), WINHTTP_QUERY_CONTENT_ENCODING, 31, header, found)) {
        if (!acceptableContentEncoding(header)) {
            return failed;
        }
    } else if (found) {
        return failed;
    }
    std::optional<std::size_t> announced;
    if (queryTextHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, 23, header, found)) {
        announced = announcedContentLength(header);
        if (!announced) {
            return failed;
        }
    } else if (found) {
        return failed;
    }

    std::string body;
    body.reserve(announced.value_or(readChunkBytes));
    char chunk[readChunkBytes];
    for (;;) {
        if (!refreshTimeouts(request.get())) {
            return failed;
        }
        // One byte of room beyond the limit, so that an oversized body shows itself.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(readChunkBytes, maxBodyBytes + 1 - body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk, want, &got)) {
            return failed;
        }
        if (got == 0) {
            break;
        }
        if (body.size() + got > maxBodyBytes) {
            return failed;
        }
        body.append(chunk, got);
    }
    if (announced && body.size() != *announced) {
        return failed;
    }
    return evaluateFeed(body, job.request, platform);
}

}  // namespace zel::updates
