// Helpers for the long-run tests: handle counts, copies of this test
// executable started as small child programs, and a meeting point for them.
//
// The test executable doubles as a tool: when TAVRINO_WIN32_TOOL is set in
// its environment it runs that mode before GoogleTest's main, prints
// its result on standard output and exits (the end-to-end tests use the same
// modes to look at processes under Wine):
//   stay                        run until killed.
//   exit <code>                 end at once with the code.
//   log-writer <path> <count> <name>
//                               open the log file at path, meet at the
//                               Rendezvous <name>, then write count lines
//                               into it through the platform logger set up
//                               as the watchdog's (prefix "pid=<pid>\t",
//                               UTC), and exit 0.
//   hold-log-turn <path> <ms> <name>
//                               lock the log writers' turn of the file at
//                               path, release the Rendezvous <name>'s ready
//                               semaphore, hold the turn ms milliseconds
//                               (for ever when ms is negative) and exit 0.
//   sample <pid>                "handles=<n> private=<bytes>" of a process.
//   alive <pid>                 "alive" or "gone".
//   rename <from> <to>          "renamed" or "error=<message>" (MoveFileW,
//                               so Windows sharing rules apply).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stress {

// Open handles of this process, as the system's handle table lists them.
int handleCount();

// This test executable's own path.
std::string selfPath();

// Our environment with TAVRINO_WIN32_TOOL=mode added, for os.start().
std::vector<std::string> toolEnvironment(const std::string& mode);

// A copy of this executable started in a tool mode with the given
// arguments; ended and closed when dropped.
class Child {
public:
    Child(const std::string& mode, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return process_ != nullptr; }
    int32_t pid() const { return pid_; }
    // The exit code, or nothing when it did not end in time.
    std::optional<int32_t> wait(std::chrono::milliseconds timeout);

private:
    void* process_ = nullptr;
    int32_t pid_ = 0;
};

// Children that get ready, then start together: each releases the named
// semaphore "<name>-ready" once and waits for the named event "<name>-go".
class Rendezvous {
public:
    explicit Rendezvous(const std::string& name);
    ~Rendezvous();
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;
    // True once count children have said they are ready.
    bool waitReady(int count, std::chrono::milliseconds timeout);
    void go();

private:
    void* ready_;
    void* go_;
};

// The text after "line <i> " of a log-writer's line i.
std::string lineBody(int i);

}  // namespace stress
