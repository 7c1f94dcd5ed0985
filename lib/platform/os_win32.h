// Shared pieces of the Windows implementation of Os. Kept free of
// <windows.h>: handles travel as void*, error codes as uint32_t. The
// *_win32.cpp files reach the rest through support_win32.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "os.h"

namespace platform::win32 {

// UTF-8 <-> UTF-16 for the wide Windows calls (wchar_t is 16 bits there).
std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's message text for an error code, line breaks and blanks
// trimmed from its end.
std::string systemMessage(uint32_t code);
// "<op>: <message>"; op may hold a path, as in "FindFirstFile C:\x".
Error callError(std::string_view op, uint32_t code);
// The same with GetLastError().
Error lastError(std::string_view op);

// FILETIME ticks (100 ns since 1601-01-01 UTC) <-> wall-clock time.
WallTime fromFileTime(uint64_t ticks);
uint64_t toFileTime(const WallTime& t);

// Owns one resource the system hands out: a handle, a search, a block it
// allocated. Close gives it back (a nonzero or true result, or none at all,
// is success); None are the values that stand for no resource, compared as
// integers so that INVALID_HANDLE_VALUE, no constant as a pointer, can be
// one; the first is what an empty owner holds. Kept free of <windows.h>, so
// that code without it can hold a Handle; support_win32.h names the others.
template <class T, auto Close, std::uintptr_t... None>
class Owned {
    static_assert(std::is_pointer_v<T> && sizeof...(None) > 0, "a pointer-sized resource and its empty values");

public:
    Owned() = default;
    explicit Owned(T v) : v_(v) {}
    Owned(Owned&& o) noexcept : v_(o.release()) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T get() const { return v_; }
    bool valid() const { return ((reinterpret_cast<std::uintptr_t>(v_) != None) && ...); }
    T release() {
        T v = v_;
        v_ = empty();
        return v;
    }
    // Gives back what is held, then holds v; false with the error left in
    // GetLastError() when giving it back failed (v is held all the same).
    bool reset(T v = empty()) {
        using Closed = decltype(Close(v_));
        // A pointer result (LocalFree's) tells failure the other way round.
        static_assert(std::is_void_v<Closed> || std::is_integral_v<Closed>, "wrap a close that returns a pointer");
        bool ok = true;
        if (valid()) {
            if constexpr (std::is_void_v<Closed>)
                Close(v_);
            else
                ok = Close(v_) != 0;
        }
        v_ = v;
        return ok;
    }

private:
    static constexpr std::uintptr_t kNone[] = {None...};
    static T empty() { return reinterpret_cast<T>(kNone[0]); }

    T v_ = empty();
};

// INVALID_HANDLE_VALUE as an integer.
inline constexpr std::uintptr_t kInvalidHandle = ~std::uintptr_t{0};

// CloseHandle, for Handle.
bool closeHandle(void* h);

// A kernel handle; null and INVALID_HANDLE_VALUE both count as none.
using Handle = Owned<void*, &closeHandle, 0, kInvalidHandle>;

// The Os of the running process, defined across the *_win32.cpp files.
class WinOs final : public Os {
public:
    std::vector<std::string> args() override;
    int32_t currentProcessId() override;
    [[noreturn]] void exit(int status) override;

    Result<std::string> fullPath(const std::string& path) override;
    Result<std::vector<DirEntry>> listDir(const std::string& dir) override;
    Result<WallTime> modTime(const std::string& path) override;
    Result<std::unique_ptr<File>> openLogFile(const std::string& path) override;
    Output& standardError() override;

    WallTime now() override;
    CivilTime civil(WallTime t, bool utc) override;
    void sleep(std::chrono::milliseconds d) override;

    std::vector<std::string> environment() override;
    exec::Lookup executableLookup() override;
    Error start(const Command& cmd) override;
    Result<std::vector<ProcessEntry>> processes() override;
    Result<std::optional<ProcessEntry>> findProcess(int32_t pid) override;
    Result<std::unique_ptr<Process>> openProcess(int32_t pid) override;

    Result<std::unique_ptr<EventSource>> registerEventSource(const std::string& name) override;
};

}  // namespace platform::win32
