// The real Os: command line, clock, environment, standard error and the
// helpers the other *_win32.cpp files share.
#include "support_win32.h"

#include <cstring>

#include "os_win32.h"
#include "text.h"

namespace platform {
namespace win32 {

// Each UTF-16 unit from text::toUtf16 is copied into a wchar_t, which is also 16 bits on Windows,
// so no unit changes value.
std::wstring wide(std::string_view s) {
    std::u16string u = text::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

// The wchar_t data is read as char16_t in place, which relies on both being 16 bits wide.
std::string narrow(std::wstring_view s) {
    return text::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string systemMessage(uint32_t code) {
    wchar_t* raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // raw, which is why raw's address is passed as the buffer.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // Taken into ownership before n is checked, so any buffer the call set is freed on every
    // return path.
    LocalMemory<wchar_t*> buf(raw);
    // When the system has no text for the code, the number alone is reported.
    if (n == 0 || !buf.valid()) return text::format("Windows error %lu", static_cast<unsigned long>(code));
    std::wstring msg(buf.get(), n);
    // System messages end in a line break; stripping trailing CR, LF, space and tab keeps "<op>:
    // <message>" on one line.
    while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ' || msg.back() == L'\t'))
        msg.pop_back();
    return narrow(msg);
}

Error callError(std::string_view op, uint32_t code) {
    std::string s(op);
    s += ": ";
    s += systemMessage(code);
    return Error::make(std::move(s));
}

Error lastError(std::string_view op) { return callError(op, GetLastError()); }

namespace {
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochTicks = 116444736000000000ULL;
constexpr int64_t kTicksPerSec = 10000000;
}  // namespace

WallTime fromFileTime(uint64_t ticks) {
    WallTime t;
    // From 1970 on, unsigned division suffices; earlier instants take the signed branch, which
    // floors so nsec stays in 0..999999900.
    if (ticks >= kEpochTicks) {
        uint64_t d = ticks - kEpochTicks;
        t.sec = static_cast<int64_t>(d / kTicksPerSec);
        t.nsec = static_cast<int32_t>(d % kTicksPerSec) * 100;
    } else {
        int64_t d = static_cast<int64_t>(ticks) - static_cast<int64_t>(kEpochTicks);
        t.sec = d / kTicksPerSec;
        int64_t rem = d % kTicksPerSec;
        // Example: one tick before 1970 gives d = -1, so sec 0 and rem -1, corrected to sec -1 and
        // nsec 999999900.
        if (rem < 0) {
            rem += kTicksPerSec;
            t.sec -= 1;
        }
        t.nsec = static_cast<int32_t>(rem) * 100;
    }
    return t;
}

uint64_t toFileTime(const WallTime& t) {
    // Nanoseconds are truncated to whole 100 ns ticks: {1, 250} gives 10000002 ticks after the
    // epoch offset.
    return static_cast<uint64_t>(t.sec * kTicksPerSec + t.nsec / 100 + static_cast<int64_t>(kEpochTicks));
}

bool closeHandle(void* h) { return CloseHandle(h) != 0; }

namespace {

std::wstring modulePath() {
    return bufferText([](wchar_t* buf, DWORD capacity) { return GetModuleFileNameW(nullptr, buf, capacity); }).text;
}

// Standard error looked up at each write, so a handle set later is used
// and a missing one fails quietly.
class StdErr final : public Output {
public:
    bool write(std::string_view bytes) override {
        HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
        // A partial write counts as a failure.
        return written == bytes.size();
    }
};

// Windows 8 and later; declared by the headers only for them, so typed as
// its older sibling, whose signature it shares.
using PreciseTimeFn = decltype(&::GetSystemTimeAsFileTime);

PreciseTimeFn preciseTime() {
    // Looked up once; when it yields no function, now() falls back to the coarser
    // GetSystemTimeAsFileTime.
    static PreciseTimeFn fn =
        systemFunction<PreciseTimeFn>(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime");
    return fn;
}

}  // namespace

std::vector<std::string> WinOs::args() {
    const wchar_t* cmdline = GetCommandLineW();
    // An empty command line yields this executable's full path as the only word.
    if (cmdline == nullptr || *cmdline == L'\0') return {narrow(modulePath())};
    // Split by the rule of CommandLineToArgvW, without loading shell32 and
    // the user-interface libraries it brings into every start.
    return text::splitCommandLine(narrow(cmdline));
}

int32_t WinOs::currentProcessId() { return static_cast<int32_t>(GetCurrentProcessId()); }

void WinOs::exit(int status) { ExitProcess(static_cast<UINT>(status)); }

Output& WinOs::standardError() {
    static StdErr err;
    return err;
}

WallTime WinOs::now() {
    FILETIME ft{};
    if (PreciseTimeFn f = preciseTime())
        f(&ft);
    else
        GetSystemTimeAsFileTime(&ft);
    return fromFileTime(ticks(ft));
}

CivilTime WinOs::civil(WallTime t, bool utc) {
    CivilTime c;
    // -11644473600 is kEpochTicks in seconds; earlier times return the 1970-01-01 default.
    if (t.sec < -11644473600LL) return c;  // before 1601: no SYSTEMTIME for it
    // Nanoseconds are dropped because the civil form holds whole seconds only.
    const FILETIME ft = fileTime(toFileTime(WallTime{t.sec, 0}));
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st)) return c;
    if (!utc) {
        SYSTEMTIME local{};
        // If the local conversion fails, the UTC fields are kept.
        if (SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) st = local;
    }
    c.year = st.wYear;
    c.month = st.wMonth;
    c.day = st.wDay;
    c.hour = st.wHour;
    c.minute = st.wMinute;
    c.second = st.wSecond;
    return c;
}

void WinOs::sleep(std::chrono::milliseconds d) {
    int64_t ms = d.count();
    while (ms > 0) {
        // INFINITE is 0xFFFFFFFF, so stay below it.
        DWORD step = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
        Sleep(step);
        ms -= step;
    }
}

std::vector<std::string> WinOs::environment() {
    std::vector<std::string> out;
    EnvironmentStrings block(GetEnvironmentStringsW());
    if (!block.valid()) return out;
    // The block is null-terminated entries ended by an empty one; each step skips an entry and its
    // null, keeping entries that begin with "=".
    for (const wchar_t* p = block.get(); *p != L'\0';) {
        std::wstring_view entry(p);
        out.push_back(narrow(entry));
        p += entry.size() + 1;
    }
    return out;
}

}  // namespace win32

Os& system() {
    // One WinOs for the whole process, built on the first call.
    static win32::WinOs os;
    return os;
}

}  // namespace platform
