// Windows side of the fake application's self-inspection.
#include "platform/support_win32.h"

#include <winternl.h>

#include <cstring>

#include "platform/os_win32.h"
#include "platform/text.h"
#include "probe.h"

using platform::win32::narrow;
using platform::win32::wide;

namespace fakeapp {

namespace {

std::string lastErrorText(const char* op) { return platform::win32::lastError(op).text(); }

// The kernel object name of a handle ("\Device\Null" for NUL), through
// NtQueryObject as the documented calls do not give it for devices.
std::wstring objectName(HANDLE h) {
    // Name mirrors the counted string at the head of what ObjectNameInformation fills in: length
    // counts bytes and the text need not end in NUL, so the result is built from length /
    // sizeof(wchar_t).
    struct Name {
        USHORT length;
        USHORT maximumLength;
        PWSTR buffer;
    };
    // NtQueryObject is looked up in ntdll at run time; when it is not found the name is empty.
    auto query = platform::win32::systemFunction<decltype(&::NtQueryObject)>(GetModuleHandleW(L"ntdll.dll"),
                                                                             "NtQueryObject");
    if (query == nullptr) return {};
    alignas(8) unsigned char buf[2048];
    ULONG len = 0;
    // A name too long for buf makes the call fail, and that too gives an empty name.
    if (query(h, static_cast<OBJECT_INFORMATION_CLASS>(1) /* ObjectNameInformation */, buf, sizeof(buf), &len) < 0)
        return {};
    const Name* n = reinterpret_cast<const Name*>(buf);
    if (n->buffer == nullptr) return {};
    return std::wstring(n->buffer, n->length / sizeof(wchar_t));
}

std::string finalPath(HANDLE h) {
    wchar_t buf[4096];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A result of 4096 or more is the size the path would need, so the path is dropped rather than
    // cut short.
    if (n == 0 || n >= 4096) return {};
    return narrow(std::wstring_view(buf, n));
}

}  // namespace

std::string rawCommandLine() { return narrow(GetCommandLineW()); }

std::string modulePath() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return narrow(std::wstring_view(buf, n));
}

std::string currentDir() {
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    return narrow(std::wstring_view(buf, n));
}

// which must be 0, 1 or 2; it indexes ids unchecked.
std::string streamState(int which) {
    static const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE h = GetStdHandle(ids[which]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
    // The name is looked at before the file type because NUL is a character device and would
    // otherwise come out as "char:".
    std::wstring name = objectName(h);
    // Wine names the null device after the Unix file it maps it to.
    const std::wstring_view wineNull = L"\\dev\\null";
    if (name == L"\\Device\\Null" ||
        (name.size() >= wineNull.size() && name.compare(name.size() - wineNull.size(), wineNull.size(), wineNull) == 0))
        return "nul";
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK:
            return "disk";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_CHAR: {
            DWORD mode;
            // A console is a character device too; GetConsoleMode succeeds only on a console.
            if (GetConsoleMode(h, &mode)) return "console";
            return "char:" + narrow(name);
        }
        default:
            return "unknown";
    }
}

std::string handleTarget(uint64_t value) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    DWORD flags;
    // GetHandleInformation fails on a value that is not open in this process.
    if (!GetHandleInformation(h, &flags)) return "invalid";
    // A disk handle whose path cannot be read falls through to "type:1"; a pipe gives "type:3".
    std::string path = GetFileType(h) == FILE_TYPE_DISK ? finalPath(h) : std::string();
    if (!path.empty()) return "file:" + path;
    return platform::text::format("type:%lu", static_cast<unsigned long>(GetFileType(h)));
}

std::string touch(const std::string& path) {
    // FILE_WRITE_ATTRIBUTES is all SetFileTime needs, backup semantics lets a folder open too, and
    // OPEN_ALWAYS creates a missing file.
    HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastErrorText(("CreateFile " + path).c_str());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::string err;
    // The null creation and access times are left unchanged; only the last-write time moves.
    if (!SetFileTime(h, nullptr, nullptr, &now)) err = lastErrorText(("SetFileTime " + path).c_str());
    CloseHandle(h);
    return err;
}

int32_t startSelf(const std::vector<std::string>& env, std::string& err) {
    std::wstring app = wide(modulePath());
    // Argument 0 is the quoted module path, so the copy sees its own path there.
    std::wstring cmdline = wide(platform::text::quoteArg(modulePath()));
    std::wstring block;
    for (const std::string& e : env) {
        block += wide(e);
        block += L'\0';
    }
    // Each entry ends in its own NUL and the block in one more: {"A=1"} gives "A=1\0\0".
    block += L'\0';
    // An empty list would leave a lone NUL, and an empty block needs two.
    if (env.empty()) block += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // No handles are inherited, so a held probe handle stays behind, and a null folder gives the
    // child ours.
    if (!CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &si, &pi)) {
        err = lastErrorText("CreateProcess");
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int32_t>(pi.dwProcessId);
}

std::string appendFile(const std::string& path, const std::string& bytes) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the current end of the
    // file.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastErrorText(("open " + path).c_str());
    // Appends of two processes at once can land on the same place under
    // Wine: writers take turns by a lock on one byte far past any record.
    OVERLAPPED turn{};
    // OffsetHigh 0x40000000 puts the locked byte at 2^62, beyond any data, so readers never meet
    // it.
    turn.OffsetHigh = 0x40000000;
    // When the lock cannot be taken, the write still goes ahead, only without turns.
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    DWORD written = 0;
    std::string err;
    // A short write counts as a failure as well.
    if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size())
        err = lastErrorText(("write " + path).c_str());
    if (locked) UnlockFileEx(h, 0, 1, 0, &turn);
    CloseHandle(h);
    return err;
}

}  // namespace fakeapp
