// Windows helpers for the tests: what the tests set up or inspect directly,
// outside the platform layer under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakeapp/record.h"

namespace support {

// Equal but for the letter case of ASCII letters, as Windows compares names.
inline bool iequals(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A fresh, empty folder under the temporary folder, removed with all it
// holds when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() joined with a relative name.
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Sets (or, given nothing, removes) a variable of our own environment and
// puts the old value back when dropped.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes our current folder and changes it back when dropped.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::string old_;
};

// An inheritable handle to a file, for checking that it does not leak.
class InheritableFile {
public:
    explicit InheritableFile(const std::string& path);
    ~InheritableFile();
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    uint64_t value() const;
    // The path as the system reports it for the handle.
    std::string finalPath() const;

private:
    void* h_;
};

// The turn our log writers take: one byte locked at 2^62 (files_win32.cpp).
constexpr uint64_t kLogTurnOffset = uint64_t{1} << 62;

// An exclusive lock on one byte of a file, taken through a handle of its
// own (so it holds against our other handles too) and let go when dropped.
class ByteLock {
public:
    ByteLock(const std::string& path, uint64_t offset);
    ~ByteLock();
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;
    bool locked() const { return locked_; }
    void release();

private:
    void* h_;
    uint64_t offset_;
    bool locked_ = false;
};

// A function run on a thread of its own; waited for to its end when dropped.
class Thread {
public:
    explicit Thread(std::function<void()> fn);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // True once the function has returned, false when the time ran out.
    bool join(std::chrono::milliseconds timeout);

private:
    std::function<void()> fn_;
    void* h_;
};

std::optional<std::string> getEnv(const std::string& name);
std::string currentDir();

bool makeDir(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> readFile(const std::string& path);
bool copyFile(const std::string& from, const std::string& to);
// "" on success, else the system's message.
std::string renameFile(const std::string& from, const std::string& to);
// Sets the last-write time, in FILETIME ticks; works on folders too.
bool setWriteTime(const std::string& path, uint64_t ticks);
// A file or folder symbolic link; false when the system refuses.
bool makeSymlink(const std::string& link, const std::string& target, bool folder);

// Tavrino.exe as built: TAVRINO_FAKEAPP, else beside the test executable.
std::string fakeappPath();

// A plain CreateProcessW that hands on every inheritable handle and our
// environment, for controls against the start under test. Returns the
// process id or 0.
int32_t startRaw(const std::string& exe, const std::string& cmdline);

// A plain start of exe (our environment, no handle handed on) whose process
// lets everyone wait for it, query it in the limited way and terminate it,
// and nothing more, as a process of another user or an elevated one does.
// Returns the process id or 0.
int32_t startGuarded(const std::string& exe, const std::string& cmdline);

// One entry of the system's handle table.
struct HandleEntry {
    uint32_t pid;     // the process that holds the handle
    uint16_t value;   // the handle's value, in its low 16 bits
    uint32_t access;  // the access it grants
};
// The handles of every process; nothing when the table cannot be read.
// Wine 8's server crashes listing them while a process just made holds no
// handle yet: ask only while none of ours is starting.
std::optional<std::vector<HandleEntry>> handleTable();

// Ends a process by id and waits until it has gone, ignoring failures
// (clean-up of left-over children, so their folders can be removed).
void endProcess(int32_t pid);

// Swaps our standard error handle; returns the previous one.
void* swapStdErr(void* h);

// Waits until the record file holds at least count records; gives what it
// holds then (a test fails on a shorter list).
std::vector<fakeapp::Record> waitForRecords(const std::string& path, size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace support
