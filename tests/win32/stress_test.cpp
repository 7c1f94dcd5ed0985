// Long runs through the real Os: the operations the watchdog and the
// restarter repeat for days leave the handle count where it was, and two
// processes logging into one file at once lose and tear no line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include "platform/os.h"
#include "platform/path.h"
#include "stress.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// One operation, repeated; it returns false when a step did not do what it
// should, so that an operation failing early cannot pass for one that
// leaks nothing.
struct Op {
    const char* name;
    int cycles;
    std::function<bool()> once;
};

class LongRun : public ::testing::Test {
protected:
    platform::Os& os = platform::system();
    support::TempDir tmp;
    const int32_t self = os.currentProcessId();
    const std::string selfName = platform::path::base(stress::selfPath());

    // A few rounds first, as Wine loads what a first call needs; from then
    // on the count must not move. Wine keeps nothing per call, so no slack.
    void expectNoHandleGrowth(const std::vector<Op>& ops) {
        for (const Op& op : ops) {
            SCOPED_TRACE(op.name);
            int wrong = 0;
            for (int i = 0; i < 5; ++i) wrong += op.once() ? 0 : 1;
            const int before = stress::handleCount();
            for (int i = 0; i < op.cycles; ++i) wrong += op.once() ? 0 : 1;
            const int after = stress::handleCount();
            EXPECT_EQ(wrong, 0) << "cycles that went wrong";
            EXPECT_GT(before, 0);
            EXPECT_EQ(after, before) << "after " << op.cycles << " cycles";
        }
    }

    // The one running child of ours that runs this executable, from a fresh
    // listing; 0 when there is none or more than one.
    // The one child of ours in the process list. Wine lists a child that was
    // waited for a little while longer, so two are looked at again for up to
    // about two seconds.
    int32_t findOwnChild() {
        for (int pass = 0; pass < 40; ++pass) {
            auto [list, err] = os.processes();
            if (err) return 0;
            int32_t found = 0;
            int count = 0;
            for (const platform::ProcessEntry& e : list) {
                if (e.parentPid != self || e.exeName != selfName) continue;
                found = e.pid;
                ++count;
            }
            if (count == 1) return found;
            if (count == 0) return 0;
            os.sleep(50ms);
        }
        return 0;
    }
};

TEST_F(LongRun, HandleCountSeesAHandleComeAndGo) {
    const int before = stress::handleCount();
    ASSERT_GT(before, 0) << "the system's handle table cannot be read";
    {
        support::InheritableFile held(tmp / "held.txt");
        EXPECT_EQ(stress::handleCount(), before + 1);
    }
    EXPECT_EQ(stress::handleCount(), before);
}

TEST_F(LongRun, ProcessOperationsLeaveTheHandleCountWhereItWas) {
    stress::Child running("stay", {});
    stress::Child ended("exit", {"7"});
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(ended.started());
    // `ended` holds its handle, which keeps the id and the exit code.
    ASSERT_EQ(ended.wait(30s), 7);

    // A snapshot costs Wine a few milliseconds, so fewer of those.
    int lookups = 0;
    const std::vector<Op> ops = {
        {"process list", 1000,
         [&] {
             auto [list, err] = os.processes();
             return !err && std::any_of(list.begin(), list.end(),
                                        [&](const platform::ProcessEntry& e) { return e.pid == running.pid(); });
         }},
        {"lookup of a present or an absent id", 1000,
         [&] {
             if (++lookups % 2 == 0) {
                 auto [absent, err] = os.findProcess(-8);
                 return !err && !absent;
             }
             auto [found, err] = os.findProcess(running.pid());
             return !err && found && found->parentPid == self;
         }},
        {"open, creation time and image name", 2000,
         [&] {
             auto [p, err] = os.openProcess(running.pid());
             if (err) return false;
             return !p->creationTime().err && p->imageName().value == selfName;
         }},
        {"open of an absent id", 2000, [&] { return os.openProcess(-8).err && os.openProcess(0).err; }},
        {"wait for an ended process", 2000,
         [&] {
             auto [p, err] = os.openProcess(ended.pid());
             if (err) return false;
             auto [status, werr] = p->wait();
             return !werr && status == 7;
         }},
        {"kill of an ended process", 2000,
         [&] {
             auto [p, err] = os.openProcess(ended.pid());
             return !err && p->kill();
         }},
    };
    expectNoHandleGrowth(ops);
}

TEST_F(LongRun, StartsKillsAndWaitsLeaveTheHandleCountWhereItWas) {
    const std::string exe = stress::selfPath();
    const std::vector<std::string> env = stress::toolEnvironment("stay");
    ASSERT_TRUE(support::writeFile(tmp / "not-a-program.exe", "not a program\r\n"));
    const std::vector<Op> ops = {
        // What the watchdog does to an application that will not end. Each
        // cycle creates a process, which takes Wine some milliseconds.
        {"start, list, open, kill and wait", 200,
         [&] {
             if (os.start({exe, tmp.path(), env})) return false;
             const int32_t pid = findOwnChild();
             if (pid == 0) return false;
             auto [p, err] = os.openProcess(pid);
             if (err) {
                 support::endProcess(pid);
                 return false;
             }
             const bool killed = !p->kill();
             auto [status, werr] = p->wait();
             return killed && !werr && status == 1;
         }},
        {"start of a missing program", 2000, [&] { return bool(os.start({tmp / "missing.exe", tmp.path(), env})); }},
        {"start in a missing folder", 2000, [&] { return bool(os.start({exe, tmp / "gone", env})); }},
        {"start of a file that is not a program", 500,
         [&] { return bool(os.start({tmp / "not-a-program.exe", tmp.path(), env})); }},
    };
    expectNoHandleGrowth(ops);
}

TEST_F(LongRun, FileAndEventLogOperationsLeaveTheHandleCountWhereItWas) {
    ASSERT_TRUE(support::writeFile(tmp / "init", ""));
    const std::vector<Op> ops = {
        {"marker check, present and missing", 2000,
         [&] { return !os.modTime(tmp / "init").err && os.modTime(tmp / "missing\\init").err; }},
        {"folder listing, present and missing", 2000,
         [&] {
             auto [entries, err] = os.listDir(tmp.path());
             return !err && !entries.empty() && os.listDir(tmp / "missing").err;
         }},
        {"log file written and closed, or dropped", 2000,
         [&] {
             auto [f, err] = os.openLogFile(tmp / "durnel.log");
             if (err || !f->write("x\n") || f->close()) return false;
             auto [g, err2] = os.openLogFile(tmp / "updater.log");
             return !err2 && g->write("y\n");
         }},
        {"event source reported to and deregistered, or dropped", 2000,
         [&] {
             auto [source, err] = os.registerEventSource("TavrinoCorvanta");
             if (err) return false;
             if (source->report(platform::EventType::Information, 1, "Durnel started (pid: 1)") ||
                 source->report(platform::EventType::Warning, 3, "Corvanta exited abnormally(0) (1). Restarting.") ||
                 source->deregister())
                 return false;
             auto [dropped, err2] = os.registerEventSource("TavrinoCorvanta");
             return !err2 && !dropped->report(platform::EventType::Information, 2, "Durnel stopped (pid: 1)");
         }},
    };
    expectNoHandleGrowth(ops);
}

// A line of the log-writer tool mode: the watchdog's prefix and time stamp.
const std::regex kLine(R"(pid=(\d+)\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d line (\d+) ([a-z]+\|\d+))");

TEST(LogFileSharing, TwoProcessesAppendingAtOnceLoseAndTearNoLine) {
    support::TempDir tmp;
    const std::string log = tmp / "durnel.log";
    const int count = 5000;
    const std::string name = "tavrino-log-" + std::to_string(platform::system().currentProcessId());
    stress::Rendezvous meet(name);
    stress::Child a("log-writer", {log, std::to_string(count), name});
    stress::Child b("log-writer", {log, std::to_string(count), name});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(meet.waitReady(2, 60s)) << "the writers did not get ready";
    meet.go();
    ASSERT_EQ(a.wait(120s), 0);
    ASSERT_EQ(b.wait(120s), 0);

    auto text = support::readFile(log);
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back(), '\n') << "the file ends inside a line";

    std::map<int32_t, int> next;  // per writer, the number its next line must carry
    std::vector<std::string> bad;
    int32_t lastWriter = 0;
    int turns = 0;  // changes of writer from one line to the next
    size_t pos = 0;
    while (pos < text->size()) {
        size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        const std::string line = text->substr(pos, nl - pos);
        pos = nl + 1;
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) {
            bad.push_back("malformed: " + line.substr(0, 120));
            continue;
        }
        const int32_t pid = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        if (m[3] != stress::lineBody(i)) bad.push_back("text does not belong to its number: " + line.substr(0, 120));
        if (i != next[pid])
            bad.push_back("writer " + std::to_string(pid) + " expected line " + std::to_string(next[pid]) +
                          ", found " + std::to_string(i));
        next[pid] = i + 1;
        if (pid != lastWriter) ++turns;
        lastWriter = pid;
    }
    for (size_t i = 0; i < bad.size() && i < 10; ++i) ADD_FAILURE() << bad[i];
    EXPECT_EQ(bad.size(), 0u) << "lines torn, lost or repeated";
    EXPECT_EQ(next, (std::map<int32_t, int>{{a.pid(), count}, {b.pid(), count}}));
    EXPECT_GE(turns, 3) << "the writers never overlapped, so this run proved nothing";
}

}  // namespace
