// A scripted operating system for the programs' logic: a file system in a
// map, a process table, recorded starts, sleeps and events, and a clock that
// sleeping moves forward. exit() throws FakeExit; runToExit gives its status.
#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/exec.h"
#include "platform/os.h"
#include "platform/path.h"

// Thrown by FakeOs::exit so the program's stack unwinds at the call and nothing after it runs;
// status is the code handed to exit().
struct FakeExit {
    int status;
};

// Runs a program's main, or one of its procedures, to its end as the real
// process would see it: the status main returns, or the one handed to the
// fake's exit(), after which nothing of the program runs. A procedure that
// returns nothing gives no status when it returns normally.
template <class Fn>
auto runToExit(Fn&& fn) {
    // The result type follows fn: a procedure yields std::optional<int>, empty when it returns
    // without calling exit(); main yields a plain int, whether it returned it or passed it to
    // exit().
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        try {
            fn();
        } catch (const FakeExit& e) {
            return std::optional<int>(e.status);
        }
        return std::optional<int>();
    } else {
        try {
            // A value main returns and a status caught from exit() leave by the same path, so a
            // test cannot tell the two apart.
            return static_cast<int>(fn());
        } catch (const FakeExit& e) {
            return e.status;
        }
    }
}

// Every platform::Os call is answered from the public script fields, and what a test may inspect
// afterwards is appended to the "what happened" fields. Tests set fields directly before running a
// program and read them after. Nothing resets them between two runs on one object.
class FakeOs : public platform::Os {
public:
    using Error = platform::Error;
    using WallTime = platform::WallTime;

    // ---- the script ----
    std::vector<std::string> argv{"C:\\App\\launcher.exe"};
    std::string cwd = "C:\\Work";
    int32_t ownPid = 812;
    // now() returns this unchanged; only sleep() moves it forward.
    WallTime clock{1551996309, 0};  // 2019-03-07 22:05:09 UTC
    // Added to clock in civil() when local time is asked for, so 3600 puts local time one hour
    // ahead of UTC.
    int localOffsetSeconds = 3600;
    std::vector<std::string> env{"PATH=C:\\Windows", "TAVRINO=1"};

    struct Node {
        bool isDir = false;
        WallTime mtime{};
    };
    // Lookups compare keys as exact strings, so entries should go in through addDir or addFile,
    // which clean the path.
    std::map<std::string, Node> fs;              // absolute cleaned paths
    std::map<std::string, std::string> listErrors;     // folder -> error text
    std::map<std::string, std::string> modTimeErrors;  // path -> error text
    std::set<std::string> logOpenFailures;             // absolute paths
    std::optional<std::string> fullPathError;
    bool logWritesFail = false;
    bool stderrWritesFail = false;
    bool eventReportsFail = false;

    enum class State { Running, Ended };
    struct Proc {
        int32_t pid = 0;
        int32_t ppid = 0;
        std::string name = "Tavrino.exe";
        State state = State::Running;
        int32_t exitCode = 0;
        WallTime created{};
        std::string image;  // the running image now; the name when empty
        std::optional<std::string> imageError;  // reading the image name fails
        bool listed = true;  // shown by the process list
        bool openable = true;
        bool killable = true;
        std::optional<std::string> waitError;  // waits on a handle to it fail
        int serial = 0;  // which process this is, whatever its id
    };
    std::vector<Proc> procs;
    int snapshotFailures = 0;        // the next N snapshots fail
    bool snapshotsAlwaysFail = false;

    std::optional<std::string> eventSourceError;
    std::function<void(FakeOs&)> onSleep;
    // When set, it decides every start's result and startErrors is left untouched.
    std::function<Error(FakeOs&, const platform::Command&)> onStart;
    std::deque<std::string> startErrors;  // the next starts fail with these

    // ---- what happened ----
    std::string stderrText;
    std::map<std::string, std::string> files;  // log file contents by absolute path
    std::vector<platform::Command> starts;
    std::vector<std::chrono::milliseconds> sleeps;
    struct Event {
        platform::EventType type;
        uint32_t id;
        std::string text;
    };
    std::vector<Event> events;
    // Every pid passed to openProcess, whether or not the open succeeded.
    std::vector<int32_t> opened;
    // Ids whose kill succeeded, in order.
    std::vector<int32_t> killed;
    // Counts process snapshots, failed ones included; each findProcess call takes one too.
    int snapshots = 0;
    int polls = 0;  // hasEnded() calls
    // Significant actions in order: "event 1", "start X", "sleep", "kill 5",
    // "deregister", "close X", "exit 1".
    std::vector<std::string> journal;

    // ---- helpers for tests ----
    void addDir(const std::string& p, WallTime t = {}) { fs[platform::path::clean(p)] = Node{true, t}; }
    void addFile(const std::string& p, WallTime t = {}) { fs[platform::path::clean(p)] = Node{false, t}; }
    // Each process added gets a creation time one second later than the one before, counted back
    // 1000 seconds from the clock: the first one added under the default clock is created at
    // 1551995309. The reference returned lives in procs, so it holds only until the next addProc
    // may grow the vector.
    Proc& addProc(int32_t pid, int32_t ppid, std::string name = "Tavrino.exe") {
        Proc p;
        p.pid = pid;
        p.ppid = ppid;
        p.name = std::move(name);
        p.created = WallTime{clock.sec - 1000 + static_cast<int64_t>(procs.size()), 0};
        // Serials start at 1 and are never reused, so a handle keeps pointing at this process
        // after another takes its pid.
        p.serial = ++serials;
        procs.push_back(p);
        return procs.back();
    }
    // The process holding the id now: the one added last with it (an ended
    // one may have left it to another, as Windows reuses ids).
    Proc* proc(int32_t pid) {
        for (auto it = procs.rbegin(); it != procs.rend(); ++it)
            if (it->pid == pid) return &*it;
        return nullptr;
    }
    // Handles find their process this way, so a reused id never redirects a wait, poll or query;
    // nullptr when no process has the serial.
    Proc* procBySerial(int serial) {
        for (auto& p : procs)
            if (p.serial == serial) return &p;
        return nullptr;
    }
    int serials = 0;
    // Absolute as Windows makes it, a drive's folder taken from env.
    std::string abs(const std::string& p) const {
        return platform::exec::absolute(p, cwd, platform::exec::driveDirs(env));
    }
    // A variable of env, by the name in any letter case.
    std::optional<std::string> getEnv(const std::string& name) const {
        auto upper = [](std::string t) {
            // toupper gets each char as unsigned, so bytes above 127 are not passed as negative
            // values.
            for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return t;
        };
        for (const std::string& e : env) {
            // The search for '=' starts at the second character, so a name whose first character
            // is '=' keeps it and is compared whole; an entry with no '=' after that is skipped.
            const size_t eq = e.find('=', 1);
            if (eq != std::string::npos && upper(e.substr(0, eq)) == upper(name)) return e.substr(eq + 1);
        }
        return std::nullopt;
    }
    // Looks the path up in the absolute form openLogFile stores; a log never opened reads as
    // empty, the same as one opened and never written.
    std::string log(const std::string& p) const {
        auto it = files.find(abs(p));
        return it == files.end() ? std::string() : it->second;
    }

    // ---- platform::Os ----
    std::vector<std::string> args() override { return argv; }
    int32_t currentProcessId() override { return ownPid; }
    // Journals the status before throwing, so the entry's place among the others shows what
    // happened before the exit.
    [[noreturn]] void exit(int status) override {
        journal.push_back("exit " + std::to_string(status));
        throw FakeExit{status};
    }

    platform::Result<std::string> fullPath(const std::string& p) override {
        // With fullPathError set, every call fails with that text, whatever the path.
        if (fullPathError) return {{}, Error::make(*fullPathError)};
        return {abs(p), {}};
    }

    platform::Result<std::vector<platform::DirEntry>> listDir(const std::string& dir) override {
        std::string d = abs(dir);
        // Scripted errors win over the file system, so a folder can fail to list even though it
        // exists.
        if (auto it = listErrors.find(d); it != listErrors.end()) return {{}, Error::make(it->second)};
        auto node = fs.find(d);
        // A missing path and a plain file give the same not-found error.
        if (node == fs.end() || !node->second.isDir)
            return {{}, Error::make("FindFirstFile " + d + ": The system cannot find the path specified.")};
        std::vector<platform::DirEntry> out;
        for (auto& [p, n] : fs)
            if (p != d && platform::path::dir(p) == d) out.push_back({platform::path::base(p), n.isDir});
        // Sorted by base name, so a listing always comes back in one fixed order.
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.name < b.name; });
        return {out, {}};
    }

    platform::Result<WallTime> modTime(const std::string& p) override {
        std::string a = abs(p);
        // Scripted errors are keyed by the absolute path, while the not-found text below quotes
        // the path as given.
        if (auto it = modTimeErrors.find(a); it != modTimeErrors.end()) return {{}, Error::make(it->second)};
        auto it = fs.find(a);
        if (it == fs.end())
            return {{}, Error::make("GetFileAttributesEx " + p + ": The system cannot find the file specified.")};
        return {it->second.mtime, {}};
    }

    class FakeOutput : public platform::File {
    public:
        FakeOutput(FakeOs& os, std::string* sink, std::string name) : os_(os), sink_(sink), name_(std::move(name)) {}
        bool write(std::string_view b) override {
            // The sink's address tells standard error apart from log files, each with its own
            // failure switch; a failed write appends nothing.
            if (sink_ == &os_.stderrText ? os_.stderrWritesFail : os_.logWritesFail) {
                os_.journal.push_back("lost write");
                return false;
            }
            sink_->append(b);
            writes++;
            return true;
        }
        // Only journals the name; the text stays in its sink, and writes after close still go
        // through.
        Error close() override {
            os_.journal.push_back("close " + name_);
            return {};
        }
        // Successful writes through this output; failed ones are not counted.
        int writes = 0;

    private:
        FakeOs& os_;
        std::string* sink_;
        std::string name_;
    };

    platform::Result<std::unique_ptr<platform::File>> openLogFile(const std::string& p) override {
        std::string a = abs(p);
        auto it = fs.find(a);
        // A scripted failure or an existing folder at the path refuses the open; an existing file
        // is reopened with its text kept, so writes append.
        if (logOpenFailures.count(a) || (it != fs.end() && it->second.isDir))
            return {{}, Error::make("open " + p + ": Access is denied.")};
        // A new log file appears in fs with the current clock as its time.
        if (it == fs.end()) fs[a] = Node{false, clock};
        // files[a] creates an empty text on first open; the pointer stays valid while other
        // entries are added because std::map never moves its elements.
        return {std::make_unique<FakeOutput>(*this, &files[a], a), {}};
    }

    platform::Output& standardError() override { return stderr_; }

    WallTime now() override { return clock; }

    platform::CivilTime civil(WallTime t, bool utc) override {
        // The local offset is added before splitting: the default clock 1551996309 plus 3600 gives
        // 1551999909, which is 17962 days and 83109 seconds, so 23:05:09 on 2019-03-07.
        int64_t s = t.sec + (utc ? 0 : localOffsetSeconds);
        int64_t days = s / 86400, rem = s % 86400;
        // C++ division truncates toward zero, so a time before 1970 gives a negative remainder;
        // moving one day back makes it positive, e.g. s = -1 becomes day -1 at 86399 seconds,
        // 23:59:59.
        if (rem < 0) rem += 86400, days--;
        // Days to civil date (proleptic Gregorian).
        days += 719468;
        // Years here start on March 1 so a leap day is the last day of its year; era is days
        // divided by 146097, the days in 400 Gregorian years, rounded down even for negative
        // counts.
        int64_t era = (days >= 0 ? days : days - 146096) / 146097;
        int64_t doe = days - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t y = yoe + era * 400;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // mp counts months from March, 0 to 11; it maps back to months 1 to 12 below, and January
        // and February belong to the next calendar year, hence y + (m <= 2).
        int64_t mp = (5 * doy + 2) / 153;
        int64_t d = doy - (153 * mp + 2) / 5 + 1;
        int64_t m = mp < 10 ? mp + 3 : mp - 9;
        platform::CivilTime c;
        c.year = static_cast<int>(y + (m <= 2));
        c.month = static_cast<int>(m);
        c.day = static_cast<int>(d);
        c.hour = static_cast<int>(rem / 3600);
        c.minute = static_cast<int>(rem / 60 % 60);
        c.second = static_cast<int>(rem % 60);
        return c;
    }

    void sleep(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        journal.push_back("sleep");
        // Only whole seconds move the clock: 1500 ms adds one second and anything under 1000 ms
        // adds none, though every sleep is recorded.
        clock.sec += d.count() / 1000;
        // onSleep runs after the clock moves, so a script can end processes or change state at the
        // time the program will see next.
        if (onSleep) onSleep(*this);
    }

    std::vector<std::string> environment() override { return env; }

    platform::exec::Lookup executableLookup() override {
        platform::exec::Lookup l;
        l.currentDir = cwd;
        // Both variables are found in env whatever their letter case; an absent one stays empty.
        l.pathVar = getEnv("PATH");
        l.pathExt = getEnv("PATHEXT");
        l.drives = platform::exec::driveDirs(env);
        // stat cleans the path but does not make it absolute, so only absolute paths can be found
        // in fs.
        l.stat = [this](const std::string& p) {
            auto it = fs.find(platform::path::clean(p));
            if (it == fs.end()) return platform::exec::FileKind::Missing;
            return it->second.isDir ? platform::exec::FileKind::Folder : platform::exec::FileKind::File;
        };
        return l;
    }

    Error start(const platform::Command& cmd) override {
        // Every start is recorded and journaled before its result is decided, failed ones
        // included.
        starts.push_back(cmd);
        journal.push_back("start " + cmd.path);
        if (onStart) return onStart(*this, cmd);
        // Without onStart, queued errors are used up one per start; once the queue is empty,
        // starts succeed.
        if (!startErrors.empty()) {
            std::string e = startErrors.front();
            startErrors.pop_front();
            return Error::make(e);
        }
        return {};
    }

    platform::Result<std::vector<platform::ProcessEntry>> processes() override {
        snapshots++;
        // A failure still counts as a snapshot; snapshotsAlwaysFail fails every call while also
        // using up any remaining snapshotFailures.
        if (snapshotsAlwaysFail || snapshotFailures > 0) {
            if (snapshotFailures > 0) snapshotFailures--;
            return {{}, Error::make("Error retrieving process info.")};
        }
        std::vector<platform::ProcessEntry> out;
        for (auto& p : procs)
            if (p.state == State::Running && p.listed) out.push_back({p.pid, p.ppid, p.name});
        return {out, {}};
    }

    platform::Result<std::optional<platform::ProcessEntry>> findProcess(int32_t pid) override {
        // Built on one full snapshot, so it counts in snapshots and uses up a scripted snapshot
        // failure.
        auto [list, err] = processes();
        if (err) return {{}, err};
        for (auto& e : list)
            if (e.pid == pid) return {e, {}};
        return {std::nullopt, {}};
    }

    // A handle: bound to the process opened, not to its id, except kill(),
    // which opens the process again by id.
    class FakeProcess : public platform::Process {
    public:
        FakeProcess(FakeOs& os, int32_t pid, int serial) : os_(os), pid_(pid), serial_(serial) {}
        int32_t pid() const override { return pid_; }
        // Waiting ends the process and returns its exitCode; a scripted waitError fails the wait
        // and leaves it running, and a handle whose process is gone reports an invalid handle.
        platform::Result<int32_t> wait() override {
            Proc* p = os_.procBySerial(serial_);
            if (!p) return {0, Error::make("WaitForSingleObject: The handle is invalid.")};
            if (p->waitError) return {0, Error::make(*p->waitError)};
            p->state = State::Ended;
            return {p->exitCode, {}};
        }
        // Every poll counts, errors included; unlike wait it never changes the state.
        platform::Result<bool> hasEnded() override {
            os_.polls++;
            Proc* p = os_.procBySerial(serial_);
            if (!p) return {false, Error::make("WaitForSingleObject: The handle is invalid.")};
            if (p->waitError) return {false, Error::make(*p->waitError)};
            return {p->state == State::Ended, {}};
        }
        // Finds the current holder of the id, so after reuse the newer process is the one killed;
        // a killed process ends with exit code 1, and killing an ended one fails.
        Error kill() override {
            Proc* p = os_.proc(pid_);
            if (!p || !p->openable) return Error::make("OpenProcess: The parameter is incorrect.");
            if (p->state == State::Ended || !p->killable) return Error::make("TerminateProcess: Access is denied.");
            p->state = State::Ended;
            p->exitCode = 1;
            os_.killed.push_back(pid_);
            os_.journal.push_back("kill " + std::to_string(pid_));
            return {};
        }
        // Read through the serial, so it is the time of the opened process even after its id has
        // moved on.
        platform::Result<WallTime> creationTime() override {
            Proc* p = os_.procBySerial(serial_);
            if (!p) return {{}, Error::make("GetProcessTimes: The handle is invalid.")};
            return {p->created, {}};
        }
        platform::Result<std::string> imageName() override {
            Proc* p = os_.procBySerial(serial_);
            if (!p) return {{}, Error::make("QueryFullProcessImageName: The handle is invalid.")};
            if (p->imageError) return {{}, Error::make(*p->imageError)};
            return {p->image.empty() ? p->name : p->image, {}};
        }

    private:
        FakeOs& os_;
        int32_t pid_;
        int serial_;
    };

    // Every attempt is recorded in opened; only the latest holder of the id is considered, so an
    // id whose latest holder has ended cannot be opened even if an older running process carries
    // it.
    platform::Result<std::unique_ptr<platform::Process>> openProcess(int32_t pid) override {
        opened.push_back(pid);
        Proc* p = proc(pid);
        if (!p || !p->openable || p->state != State::Running)
            return {{}, Error::make("OpenProcess: The parameter is incorrect.")};
        return {std::make_unique<FakeProcess>(*this, pid, p->serial), {}};
    }

    class FakeEventSource : public platform::EventSource {
    public:
        explicit FakeEventSource(FakeOs& os) : os_(os) {}
        // The journal gets the event even when reporting fails; events keeps only reports that
        // went through.
        Error report(platform::EventType type, uint32_t id, const std::string& text) override {
            os_.journal.push_back("event " + std::to_string(id));
            if (os_.eventReportsFail) return Error::make("ReportEvent: The handle is invalid.");
            os_.events.push_back({type, id, text});
            return {};
        }
        Error deregister() override {
            os_.journal.push_back("deregister");
            return {};
        }

    private:
        FakeOs& os_;
    };

    // eventSourceName keeps the name of the last successful registration only.
    platform::Result<std::unique_ptr<platform::EventSource>> registerEventSource(const std::string& name) override {
        if (eventSourceError) return {{}, Error::make(*eventSourceError)};
        eventSourceName = name;
        return {std::make_unique<FakeEventSource>(*this), {}};
    }
    std::string eventSourceName;

private:
    // The single standard-error output: it writes into stderrText and obeys stderrWritesFail.
    FakeOutput stderr_{*this, &stderrText, "stderr"};
};

// The lines of a log text, line feeds removed, each stripped of everything
// up to and including the time stamp ("YYYY/MM/DD HH:MM:SS ").
inline std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Text after the last line feed still counts as a line, but a final line feed adds no
        // empty line; an empty text gives no lines.
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Skip an optional prefix up to a tab, then date and time.
        size_t start = 0;
        // The prefix is dropped only when the line starts with "pid=" and holds a tab:
        // "pid=812\t2019/03/07 22:05:09 x" starts at 8 + 20 = 28, leaving "x".
        if (auto tab = line.find('\t'); tab != std::string::npos && line.rfind("pid=", 0) == 0) start = tab + 1;
        start += 20;  // "2019/03/07 22:05:09 "
        // A line shorter than a time stamp is kept whole.
        out.push_back(start <= line.size() ? line.substr(start) : line);
    }
    return out;
}
