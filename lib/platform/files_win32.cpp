// Files: absolute paths, folder listings, modification times, log files.
#include "support_win32.h"

#include <algorithm>

namespace platform::win32 {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Our turn at a log, waited for waitMs at most; false when not had.
bool takeTurn(HANDLE h, OVERLAPPED& turn, ULONGLONG waitMs) {
    constexpr DWORD kPauseMs = 10;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() - start >= waitMs) return false;
        Sleep(kPauseMs);
    }
}

class LogFile final : public File {
public:
    LogFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

    bool write(std::string_view bytes) override {
        if (!h_.valid()) return false;
        // Our writers of one log take turns: Wine appends by reading the
        // size and writing there, so two processes appending at once would
        // overwrite each other's lines. The byte locked lies far past any
        // end and holds no data, so no reader or other writer waits on it.
        // A writer holds it for one write; a lock held for a second is a
        // hung instance of ours or another program locking that range, and
        // must not stop us: the line is written without the turn, and while
        // the lock stays taken later lines only try once.
        OVERLAPPED turn{};
        turn.OffsetHigh = 0x40000000;  // 2^62
        const bool locked = takeTurn(h_.get(), turn, turnStuck_ ? 0 : 1000);
        turnStuck_ = !locked;
        DWORD written = 0;
        const bool ok = WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size();
        if (locked) UnlockFileEx(h_.get(), 0, 1, 0, &turn);
        return ok;
    }

    Error close() override {
        if (!h_.valid()) return Error::make("close " + path_ + ": file already closed");
        if (!h_.reset()) return lastError("close " + path_);
        return {};
    }

private:
    Handle h_;
    std::string path_;
    bool turnStuck_ = false;  // the last turn was not had
};

}  // namespace

Result<std::string> WinOs::fullPath(const std::string& path) {
    std::wstring in = wide(path);
    auto [full, code] = bufferText(
        [&in](wchar_t* buf, DWORD capacity) { return GetFullPathNameW(in.c_str(), capacity, buf, nullptr); });
    if (code != ERROR_SUCCESS) return {{}, callError("GetFullPathName " + path, code)};
    return {narrow(full), {}};
}

Result<std::vector<DirEntry>> WinOs::listDir(const std::string& dir) {
    std::wstring pattern = wide(dir);
    if (!pattern.empty() && !isSeparator(pattern.back()) && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';

    std::vector<DirEntry> entries;
    WIN32_FIND_DATAW fd;
    FindHandle find(FindFirstFileW(pattern.c_str(), &fd));
    if (!find.valid()) {
        DWORD code = GetLastError();
        // Only a drive root can hold no "." entry; that is an empty folder.
        DWORD attrs = GetFileAttributesW(wide(dir).c_str());
        if (code == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return {std::move(entries), {}};
        return {{}, callError("FindFirstFile " + dir, code)};
    }
    for (;;) {
        std::wstring_view name(fd.cFileName);
        if (name != L"." && name != L"..")
            entries.push_back({narrow(name), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        if (!FindNextFileW(find.get(), &fd)) {
            DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) break;
            return {{}, callError("FindNextFile " + dir, code)};
        }
    }
    find.reset();
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return {std::move(entries), {}};
}

Result<WallTime> WinOs::modTime(const std::string& path) {
    std::wstring wpath = wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wpath.c_str(), GetFileExInfoStandard, &data)) {
        DWORD code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION) return {{}, callError("GetFileAttributesEx " + path, code)};
        // A file locked even against attribute reads still shows in its
        // folder's listing.
        WIN32_FIND_DATAW fd;
        FindHandle find(FindFirstFileW(wpath.c_str(), &fd));
        if (!find.valid()) return {{}, lastError("FindFirstFile " + path)};
        return {fromFileTime(ticks(fd.ftLastWriteTime)), {}};
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return {fromFileTime(ticks(data.ftLastWriteTime)), {}};

    // A link: opening it without FILE_FLAG_OPEN_REPARSE_POINT reaches the
    // target, whose time is wanted.
    Handle h(CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return {{}, lastError("CreateFile " + path)};
    FILETIME written;
    if (!GetFileTime(h.get(), nullptr, nullptr, &written)) return {{}, lastError("GetFileTime " + path)};
    return {fromFileTime(ticks(written)), {}};
}

Result<std::unique_ptr<File>> WinOs::openLogFile(const std::string& path) {
    // No FILE_SHARE_DELETE: nobody renames or deletes the log while it is
    // held. No security attributes: started processes do not inherit it.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {nullptr, lastError("open " + path)};
    return {std::make_unique<LogFile>(h, path), {}};
}

}  // namespace platform::win32
