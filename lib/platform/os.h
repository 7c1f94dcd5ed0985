// What the programs need of the operating system. The real implementation
// (os_win32.cpp) talks to Windows; tests put a scripted fake in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec.h"
#include "result.h"

namespace platform {

// A wall-clock instant: seconds since 1970-01-01 00:00 UTC and nanoseconds
// (a multiple of 100 on Windows).
struct WallTime {
    int64_t sec = 0;
    int32_t nsec = 0;
    friend bool operator==(const WallTime&, const WallTime&) = default;
};

// Strictly later, seconds first, then nanoseconds.
inline bool isAfter(const WallTime& a, const WallTime& b) {
    return a.sec > b.sec || (a.sec == b.sec && a.nsec > b.nsec);
}

// A broken-down time for log lines.
struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct DirEntry {
    std::string name;  // no folder part
    bool isDir = false;
};

struct ProcessEntry {
    int32_t pid = 0;
    int32_t parentPid = 0;
    std::string exeName;  // file name only, as the system reports it
};

// One start: the path as given (resolved by the start), its working folder,
// and the environment ("NAME=value" entries) or none to hand on our own.
struct Command {
    std::string path;
    std::string dir;
    std::optional<std::vector<std::string>> env;
};

// Where log lines go. A failed write is the caller's to drop, and to say so.
class Output {
public:
    virtual ~Output() = default;
    [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
};

// An open log file; closed by close() or when dropped.
class File : public Output {
public:
    virtual Error close() = 0;
};

// An opened process (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, all
// its uses need, so that processes of other users and elevated ones open
// too; not inheritable). The handle is closed when this object is dropped.
class Process {
public:
    virtual ~Process() = default;
    virtual int32_t pid() const = 0;
    // Blocks until the process has ended; reads its exit code and releases
    // the handle.
    virtual Result<int32_t> wait() = 0;
    // Whether the process has ended, asked of the handle without waiting:
    // unlike a lookup by id, never fooled by the id going to another process.
    virtual Result<bool> hasEnded() = 0;
    // Opens the process again by id with PROCESS_TERMINATE alone, ends it
    // with exit code 1, closes that second handle; does not wait.
    virtual Error kill() = 0;
    virtual Result<WallTime> creationTime() = 0;
    // File name of the running image, no folder.
    virtual Result<std::string> imageName() = 0;
};

// True only when both creation times can be read and a began after b: a
// "parent" created after its child holds an id the real parent left behind.
inline bool startedAfter(Process& a, Process& b) {
    auto [ta, errA] = a.creationTime();
    auto [tb, errB] = b.creationTime();
    return !errA && !errB && isAfter(ta, tb);
}

enum class EventType : uint16_t { Warning = 2, Information = 4 };

class EventSource {
public:
    virtual ~EventSource() = default;
    virtual Error report(EventType type, uint32_t eventId, const std::string& text) = 0;
    virtual Error deregister() = 0;
};

class Os {
public:
    virtual ~Os() = default;

    // Command line words, UTF-8. Argument 0 as the starter wrote it, or our
    // own full path when the command line is empty.
    virtual std::vector<std::string> args() = 0;
    virtual int32_t currentProcessId() = 0;
    // Ends the process at once; nothing set up for a normal return runs.
    [[noreturn]] virtual void exit(int status) = 0;

    // Files.
    virtual Result<std::string> fullPath(const std::string& path) = 0;
    // Every entry but "." and "..", sorted by the bytes of the UTF-8 names.
    virtual Result<std::vector<DirEntry>> listDir(const std::string& dir) = 0;
    // Last-write time, links followed.
    virtual Result<WallTime> modTime(const std::string& path) = 0;
    // Opens (creating when missing) for reading and appending, shared for
    // reading and writing, not inheritable.
    virtual Result<std::unique_ptr<File>> openLogFile(const std::string& path) = 0;
    virtual Output& standardError() = 0;

    // Clock and sleep.
    virtual WallTime now() = 0;
    virtual CivilTime civil(WallTime t, bool utc) = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;

    // Processes.
    virtual std::vector<std::string> environment() = 0;
    // What start() resolves a path against: our current folder, PATH,
    // PATHEXT, the file system and each drive's current folder.
    virtual exec::Lookup executableLookup() = 0;
    // Resolves cmd.path, starts it with argument 0 alone as command line
    // (the path as given, or the file found where the child would read the
    // path as given as naming another place: see exec::argumentZero) and
    // the null device as standard streams, passes no other handle, and does
    // not wait. A batch file that cmd.exe could not be handed safely is not
    // started (exec::commandLine).
    virtual Error start(const Command& cmd) = 0;
    // One snapshot of every process, in the system's order.
    virtual Result<std::vector<ProcessEntry>> processes() = 0;
    // The first entry with the id in a fresh snapshot; nothing when absent.
    virtual Result<std::optional<ProcessEntry>> findProcess(int32_t pid) = 0;
    virtual Result<std::unique_ptr<Process>> openProcess(int32_t pid) = 0;

    // Event log.
    virtual Result<std::unique_ptr<EventSource>> registerEventSource(const std::string& name) = 0;
};

// The real operating system of the running program.
Os& system();

}  // namespace platform
