// Shared pieces of the Windows implementation of Os. Kept free of
// <windows.h>: handles travel as void*, error codes as uint32_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Owns a kernel handle closed with CloseHandle; null and
// INVALID_HANDLE_VALUE both count as no handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(void* h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    void* get() const { return h_; }
    bool valid() const;
    void* release() {
        void* h = h_;
        h_ = nullptr;
        return h;
    }
    // Closes the handle held; false with the error left in GetLastError()
    // when CloseHandle fails.
    bool reset(void* h = nullptr);

private:
    void* h_ = nullptr;
};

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
    Error start(const Command& cmd) override;
    Result<std::vector<ProcessEntry>> processes() override;
    Result<std::optional<ProcessEntry>> findProcess(int32_t pid) override;
    Result<std::unique_ptr<Process>> openProcess(int32_t pid) override;

    Result<std::unique_ptr<EventSource>> registerEventSource(const std::string& name) override;
};

}  // namespace platform::win32
