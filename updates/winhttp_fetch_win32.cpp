#include "updates/winhttp_fetch.h"

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#include "deployment/deployment.h"
#include "updates/response_rules.h"

namespace zel::updates {
namespace {

constexpr wchar_t requestHeaders[] =
    L"Accept: application/json\r\nAccept-Encoding: identity\r\nCache-Control: no-cache\r\n";
// Bytes asked for per read; the feed is at most maxBodyBytes, so a few reads take all of it.
constexpr DWORD readChunkBytes = 2048;
// Room for each header value that is read: longer than any value the response rules accept, so
// an acceptable value is never cut, and anything longer fails.
constexpr std::size_t contentTypeRoomChars = 99;
constexpr std::size_t contentEncodingRoomChars = 31;
constexpr std::size_t contentLengthRoomChars = 23;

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

// The time left until the job's deadline. Every WinHTTP time-out is set to it before each step,
// so that the exchange ends at the deadline.
class Deadline {
public:
    Deadline(const Session::Job& job, const Clock& clock) noexcept : job_(job), clock_(clock) {}
    bool passed() const noexcept { return remainingMilliseconds(job_, clock_.now()) <= 0; }
    bool refreshTimeouts(HINTERNET handle) const noexcept
    {
        const std::int64_t ms = remainingMilliseconds(job_, clock_.now());
        if (ms <= 0) {
            return false;
        }
        const int timeout = static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
        return WinHttpSetTimeouts(handle, timeout, timeout, timeout, timeout) != FALSE;
    }

private:
    const Session::Job& job_;
    const Clock& clock_;
};

// TLS 1.2 or 1.3; TLS 1.2 alone on systems that do not know 1.3.
bool restrictProtocols(HINTERNET session) noexcept
{
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        return true;
    }
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)) != FALSE;
}

// No cookies, no redirects, no authentication, no automatic logon.
bool restrictRequest(HINTERNET request) noexcept
{
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    return WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)) &&
           WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof(autologon));
}

// A header that may be absent; when present it must satisfy `accept`.
template <typename Accept>
bool optionalHeaderAccepted(HINTERNET request, DWORD query, std::size_t roomChars, Accept accept)
{
    std::string value;
    bool found = false;
    if (queryTextHeader(request, query, roomChars, value, found)) {
        return accept(value);
    }
    return !found;
}

// A 200 answer whose content type, encoding and length keep the response rules. `announced` is
// the length the answer declares, if it declares one. Redirects are never followed: a 3xx ends here.
bool acceptableResponse(HINTERNET request, std::optional<std::size_t>& announced)
{
    DWORD statusCode = 0;
    DWORD statusBytes = sizeof(statusCode);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &statusCode, &statusBytes, WINHTTP_NO_HEADER_INDEX) ||
        statusCode != 200) {
        return false;
    }
    std::string contentType;
    bool found = false;
    if (!queryTextHeader(request, WINHTTP_QUERY_CONTENT_TYPE, contentTypeRoomChars, contentType, found) ||
        !acceptableContentType(contentType)) {
        return false;
    }
    if (!optionalHeaderAccepted(request, WINHTTP_QUERY_CONTENT_ENCODING, contentEncodingRoomChars,
                                [](const std::string& value) { return acceptableContentEncoding(value); })) {
        return false;
    }
    return optionalHeaderAccepted(request, WINHTTP_QUERY_CONTENT_LENGTH, contentLengthRoomChars,
                                  [&announced](const std::string& value) {
                                      announced = announcedContentLength(value);
                                      return announced.has_value();
                                  });
}

// The whole body: false when a read fails or the deadline passes, when it is longer than
// maxBodyBytes, or when it is not as long as announced.
bool readBody(HINTERNET request, const Deadline& deadline, const std::optional<std::size_t>& announced,
              std::string& body)
{
    body.reserve(announced.value_or(readChunkBytes));
    char chunk[readChunkBytes];
    for (;;) {
        if (!deadline.refreshTimeouts(request)) {
            return false;
        }
        // One byte of room beyond the limit, so that an oversized body shows itself.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(readChunkBytes, maxBodyBytes + 1 - body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(request, chunk, want, &got)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (body.size() + got > maxBodyBytes) {
            return false;
        }
        body.append(chunk, got);
    }
    return !announced || body.size() == *announced;
}

} // namespace

ServerEndpoint buildUpdateServer() { return ServerEndpoint{widen(deployment::updateHost), deployment::updatePort}; }

CheckStatus WinHttpFetch::run(const Session::Job& job, const Clock& clock)
{
    constexpr CheckStatus failed = CheckStatus::failed;
    if (instance_) {
        CallbackMayRunLong(instance_);
    }
    const Deadline deadline(job, clock);
    if (deadline.passed()) {
        return failed;
    }
    PlatformDescriptor platform{"windows", "vst3", "x86_64", {}};
    if (!readOsVersion(platform.osVersion)) {
        return failed;
    }
    const std::wstring path = L"/updates/v1/" + widen(job.request.slug) + L".json";

    const Handle session(
        WinHttpOpen(userAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session || !deadline.refreshTimeouts(session.get()) || !restrictProtocols(session.get()) ||
        deadline.passed()) {
        return failed;
    }
    const Handle connection(WinHttpConnect(session.get(), server_.host.c_str(), server_.port, 0));
    if (!connection || deadline.passed()) {
        return failed;
    }
    const Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH));
    if (!request || !restrictRequest(request.get()) || !deadline.refreshTimeouts(request.get())) {
        return failed;
    }
    if (!WinHttpSendRequest(request.get(), requestHeaders, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !deadline.refreshTimeouts(request.get()) || !WinHttpReceiveResponse(request.get(), nullptr) ||
        deadline.passed()) {
        return failed;
    }
    std::optional<std::size_t> announced;
    std::string body;
    if (!acceptableResponse(request.get(), announced) || !readBody(request.get(), deadline, announced, body)) {
        return failed;
    }
    return evaluateFeed(body, job.request, platform);
}

} // namespace zel::updates
