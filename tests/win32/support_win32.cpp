// Windows side of the test helpers.
#include "platform/support_win32.h"

#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>

#include "platform/os.h"
#include "platform/text.h"
#include "support.h"

using platform::win32::narrow;
using platform::win32::wide;

namespace support {

namespace {

// Removes dir depth first and ignores every failure. Attributes are reset to normal first so
// read-only entries can be deleted. A folder that is a reparse point is removed itself, not
// entered, so whatever it points to outside the tree survives.
void removeTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (isDir && !isLink)
                removeTree(full);
            else if (isDir)
                RemoveDirectoryW(full.c_str());
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

// Names look like "<temp>\tavrino-test-<pid>-<n>". The counter is shared by every TempDir in the
// process and each try takes the next value, so a leftover folder of that name is skipped. Any
// other failure ends the loop with path_ naming a folder that was not made.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::string base = narrow(std::wstring_view(tmp, n));
    // GetTempPathW's answer ends in a backslash; dropping it gives a single separator when a name
    // is joined on.
    if (!base.empty() && base.back() == '\\') base.pop_back();
    for (;;) {
        path_ = platform::text::format("%s\\tavrino-test-%lu-%d", base.c_str(),
                                       static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
        if (CreateDirectoryW(wide(path_).c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

TempDir::~TempDir() { removeTree(wide(path_)); }

// Opens the file, making it if missing, through a handle of its own. The offset is split into
// DWORD halves, so 2^62 gives Offset 0 and OffsetHigh 0x40000000. LOCKFILE_FAIL_IMMEDIATELY makes
// a byte already held elsewhere leave locked() false instead of waiting. Locking past the end of
// the file is allowed.
ByteLock::ByteLock(const std::string& path, uint64_t offset)
    : h_(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
      offset_(offset) {
    if (h_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset_);
    at.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    locked_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Unlocks before closing the handle, and closes only a handle that was opened.
ByteLock::~ByteLock() {
    release();
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
}

// Uses the same offset split as the constructor. Clearing locked_ makes a second call, such as the
// destructor's, do nothing.
void ByteLock::release() {
    if (!locked_) return;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset_);
    at.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    UnlockFileEx(h_, 0, 1, 0, &at);
    locked_ = false;
}

namespace {

// The argument is the Thread's own fn_, which outlives the thread because the destructor waits for
// the thread to end.
DWORD WINAPI runFunction(void* fn) {
    (*static_cast<std::function<void()>*>(fn))();
    return 0;
}

}  // namespace

// fn_ is declared before h_, so the function is moved in before the thread starts. If CreateThread
// fails, h_ is null: join returns false and the destructor does nothing.
Thread::Thread(std::function<void()> fn)
    : fn_(std::move(fn)), h_(CreateThread(nullptr, 0, runFunction, &fn_, 0, nullptr)) {}

// Waits without limit, so a function that never returns blocks here; a test can call join with a
// timeout first.
Thread::~Thread() {
    if (h_ == nullptr) return;
    WaitForSingleObject(h_, INFINITE);
    CloseHandle(h_);
}

// May be called again after a timeout. It does not close the handle, because the destructor still
// waits on it.
bool Thread::join(std::chrono::milliseconds timeout) {
    return h_ != nullptr && WaitForSingleObject(h_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

// bufferText grows the buffer until the value fits. Only ERROR_ENVVAR_NOT_FOUND counts as unset,
// so a variable set to "" gives an empty string, not nullopt.
std::optional<std::string> getEnv(const std::string& name) {
    std::wstring w = wide(name);
    auto [value, code] = platform::win32::bufferText(
        [&w](wchar_t* buf, DWORD capacity) { return GetEnvironmentVariableW(w.c_str(), buf, capacity); });
    if (code == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return narrow(value);
}

// name_ is initialised before old_, so the old value is read before the change. The destructor
// therefore restores the exact former state, including removing a variable that did not exist. A
// null value pointer removes the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(getEnv(name_)) {
    SetEnvironmentVariableW(wide(name_).c_str(), value ? wide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(wide(name_).c_str(), old_ ? wide(*old_).c_str() : nullptr); }

// Uses the same 32768-character buffer as the module path, and the returned length excludes the
// null.
std::string currentDir() {
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    return narrow(std::wstring_view(buf, n));
}

// The old folder is read in the initialiser, before the change. Failures of either
// SetCurrentDirectoryW go unreported.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir) : old_(currentDir()) {
    SetCurrentDirectoryW(wide(dir).c_str());
}

ScopedCurrentDir::~ScopedCurrentDir() { SetCurrentDirectoryW(wide(old_).c_str()); }

// The TRUE in the security attributes makes the handle inheritable by children started with
// inheritance, such as startRaw's. CREATE_ALWAYS makes or truncates the file. A failed open leaves
// INVALID_HANDLE_VALUE, which the destructor skips.
InheritableFile::InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    h_ = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

InheritableFile::~InheritableFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
}

// The handle's number, for comparing with handle values seen elsewhere, such as
// HandleEntry::value, which keeps only the low 16 bits.
uint64_t InheritableFile::value() const { return reinterpret_cast<uintptr_t>(h_); }

// 0 means failure, and n >= 4096 is the size needed when the buffer is too small; both give an
// empty string.
std::string InheritableFile::finalPath() const {
    wchar_t buf[4096];
    DWORD n = GetFinalPathNameByHandleW(h_, buf, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 4096) return {};
    return narrow(std::wstring_view(buf, n));
}

bool makeDir(const std::string& path) { return CreateDirectoryW(wide(path).c_str(), nullptr) != 0; }

// Succeeds only when every byte was written and the close succeeded as well.
bool writeFile(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok =
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    return CloseHandle(h) && ok;
}

// Shares read, write and delete, so a file still open in a writer can be read. Reading goes on in
// 64 KiB pieces until ReadFile fails or returns 0 bytes, and whatever was read by then is
// returned.
std::optional<std::string> readFile(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

// FALSE for fail-if-exists, so an existing target is overwritten.
bool copyFile(const std::string& from, const std::string& to) {
    return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != 0;
}

std::string renameFile(const std::string& from, const std::string& to) {
    if (MoveFileW(wide(from).c_str(), wide(to).c_str())) return {};
    return platform::win32::systemMessage(GetLastError());
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Only the last-write time is
// set; the null pointers leave the creation and access times as they were.
bool setWriteTime(const std::string& path, uint64_t ticks) {
    HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const FILETIME ft = platform::win32::fileTime(ticks);
    bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    return CloseHandle(h) && ok;
}

bool makeSymlink(const std::string& link, const std::string& target, bool folder) {
    DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Some systems report success without making the link; look for it.
    return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags) != 0 &&
           GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Example: "/tmp/b/Tavrino.exe" becomes "Z:\tmp\b\Tavrino.exe". Without the variable, the name is
// joined to our own path up to and including its last backslash.
std::string fakeappPath() {
    if (auto env = getEnv("TAVRINO_FAKEAPP")) {
        std::string p = *env;
        // CTest hands a Unix path; Wine shows the root of it as drive Z:.
        if (!p.empty() && p[0] == '/') p = "Z:" + p;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    std::string self = narrow(std::wstring_view(buf, n));
    return self.substr(0, self.find_last_of('\\') + 1) + "Tavrino.exe";
}

// TRUE hands on every inheritable handle, and the null environment gives the child ours. Both
// returned handles are closed at once, so callers track the child only by its id, for example with
// endProcess.
int32_t startRaw(const std::string& exe, const std::string& cmdline) {
    std::wstring app = wide(exe);
    std::wstring line = wide(cmdline);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int32_t>(pi.dwProcessId);
}

// The descriptor goes in the process attributes, so it governs what others may open on the new
// process. LocalMemory frees it after CreateProcessW returns.
int32_t startGuarded(const std::string& exe, const std::string& cmdline) {
    // Everyone (WD): SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION and
    // PROCESS_TERMINATE; protected (P) from rights inherited from elsewhere.
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;0x00101001;;;WD)", SDDL_REVISION_1, &raw,
                                                              nullptr))
        return 0;
    platform::win32::LocalMemory<PSECURITY_DESCRIPTOR> sd(raw);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    std::wstring app = wide(exe);
    std::wstring line = wide(cmdline);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), &sa, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int32_t>(pi.dwProcessId);
}

// The buffer is read as a count followed by that many fixed-size entries. The query function is
// looked up once and cached in a static. The buffer starts at 64 KiB and, while the call reports a
// length mismatch below 256 MiB, grows to twice its size or the length asked, whichever is larger.
// At 256 MiB or above, the mismatch status is negative and gives nullopt.
std::optional<std::vector<HandleEntry>> handleTable() {
    struct Entry {
        ULONG ownerPid;
        UCHAR objectType;
        UCHAR flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG count;
        Entry entries[1];
    };
    using QueryFn = decltype(&::NtQuerySystemInformation);
    static QueryFn query =
        platform::win32::systemFunction<QueryFn>(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    if (query == nullptr) return std::nullopt;
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        ULONG len = 0;
        LONG status = query(static_cast<SYSTEM_INFORMATION_CLASS>(16) /* SystemHandleInformation */, buf.data(),
                            static_cast<ULONG>(buf.size()), &len);
        if (status == static_cast<LONG>(0xC0000004) /* STATUS_INFO_LENGTH_MISMATCH */ && buf.size() < (1u << 28)) {
            buf.resize(std::max<size_t>(buf.size() * 2, len));
            continue;
        }
        if (status < 0) return std::nullopt;
        break;
    }
    const Table* table = reinterpret_cast<const Table*>(buf.data());
    std::vector<HandleEntry> out;
    out.reserve(table->count);
    for (ULONG i = 0; i < table->count; ++i) {
        const Entry& e = table->entries[i];
        // Only the owner pid, the handle value and the access mask are kept; the value is cut to
        // 16 bits.
        out.push_back({static_cast<uint32_t>(e.ownerPid), static_cast<uint16_t>(e.value), static_cast<uint32_t>(e.access)});
    }
    return out;
}

// A process that cannot be opened, or has already ended, is left alone. A running one is ended
// with code 1 and waited for up to 10 s.
void endProcess(int32_t pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return;
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 10000);
    }
    CloseHandle(h);
}

// Passing the returned handle back restores the former standard error.
void* swapStdErr(void* h) {
    HANDLE old = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, h);
    return old;
}

// Rereads and parses the whole file every 20 ms until it holds count records or the deadline
// passes; the signed tick difference stays right across wrap. While the file cannot be read, the
// last parsed list is kept, which is empty at first.
std::vector<fakeapp::Record> waitForRecords(const std::string& path, size_t count, std::chrono::milliseconds timeout) {
    DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout.count());
    std::vector<fakeapp::Record> records;
    for (;;) {
        if (auto text = readFile(path)) records = fakeapp::parseRecords(*text);
        if (records.size() >= count || static_cast<LONG>(GetTickCount() - deadline) >= 0) return records;
        Sleep(20);
    }
}

}  // namespace support
