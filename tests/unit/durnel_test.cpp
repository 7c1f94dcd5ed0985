// The watchdog's logic against the fake platform: start-up, the restart
// decision, the restart procedure, the application processes and the marker.
#include "durnel/durnel.h"

#include <gtest/gtest.h>

#include "fake_os.h"
#include "platform/exec.h"
#include "platform/logger.h"
#include "platform/path.h"

namespace {

using Strings = std::vector<std::string>;
using platform::WallTime;

// The fake process ids used throughout: SetUp makes kBrowser the parent of kRenderer, and the log
// lines expect them as "Browser(100), Renderer(200)".
constexpr int32_t kBrowser = 100;
constexpr int32_t kRenderer = 200;
// The log is expected beside argv[0] as SetUp gives it, C:\Tools\durnel.exe, under the same name
// ending in .log.
const std::string kLog = "C:\\Tools\\durnel.log";
// The init marker in the launcher's folder; a run counts as initialised only when this file's
// modification time is later than the watchdog's start time.
const std::string kMarker = "C:\\App\\init";

// Each test starts from a fresh FakeOs in which the watchdog was invoked as "durnel.exe <renderer
// id> <launcher path>", changes what it needs in os, then calls run() and inspects the log,
// events, journal and starts the fake recorded.
class Durnel : public ::testing::Test {
protected:
    void SetUp() override {
        os.argv = {"C:\\Tools\\durnel.exe", std::to_string(kRenderer), "C:\\App\\launcher.exe"};
        os.addDir("C:\\Tools");
        os.addDir("C:\\App");
        // The marker is dated an hour before the fake clock, so it cannot count as initialised
        // unless a test or an onStart hook touches it again.
        os.addFile(kMarker, WallTime{os.clock.sec - 3600, 0});
        os.addProc(kBrowser, 4);
        os.addProc(kRenderer, kBrowser);
    }
    // runToExit gives back main's status also when main ends by exiting instead of returning, so
    // both paths can be checked with the same EXPECT_EQ.
    int run() { return runToExit([&] { return durnel::main(os); }); }
    // The restarted application touches the marker when the launcher starts.
    void launcherBringsAppUp() {
        // Every start dates the marker one second past the fake clock, so the first check after
        // the start finds it newer than the start time; returning an empty Error makes the start
        // itself succeed.
        os.onStart = [](FakeOs& f, const platform::Command&) {
            f.fs[kMarker].mtime = WallTime{f.clock.sec + 1, 0};
            return platform::Error();
        };
    }
    // Sets the statuses the fake reports when each process is waited for.
    void exitCodes(int32_t renderer, int32_t browser) {
        os.proc(kRenderer)->exitCode = renderer;
        os.proc(kBrowser)->exitCode = browser;
    }
    // The log file's messages in order, without the pid and time prefix each line carries.
    Strings lines() const { return messages(os.log(kLog)); }
    // Ids of the reported events in the order sent: 1 appears at start-up, 2 at the end, 3 only
    // when a restart is decided.
    std::vector<uint32_t> eventIds() const {
        std::vector<uint32_t> ids;
        for (auto& e : os.events) ids.push_back(e.id);
        return ids;
    }
    FakeOs os;
};

// ---- the restart decision ----

struct DecisionCase {
    // Statuses for the renderer and browser, the log lines expected up to the decision, whether a
    // restart follows, and the expected text of event 3, which is empty where no restart follows.
    int32_t renderer;
    int32_t browser;
    Strings expectedHead;  // lines up to the decision
    bool restart;
    std::string event3;
};

// Runs the decision test once for each DecisionCase row below.
class DurnelDecision : public Durnel, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DurnelDecision, ExitStatusesDecideTheRestart) {
    const DecisionCase& c = GetParam();
    exitCodes(c.renderer, c.browser);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);

    Strings l = lines();
    ASSERT_GE(l.size(), c.expectedHead.size());
    // The cast turns the size into the signed type used for iterator arithmetic; only the head is
    // compared here, and the branches below check what follows it.
    EXPECT_EQ(Strings(l.begin(), l.begin() + static_cast<long>(c.expectedHead.size())), c.expectedHead);
    // A restart adds one line after the head, puts event 3 between events 1 and 2, and starts the
    // launcher exactly once. Because onStart touches the marker, that first start is confirmed.
    if (c.restart) {
        EXPECT_EQ(l[c.expectedHead.size()], "Exited abnormally. Restarting.");
        EXPECT_EQ(l.back(), "process initialised successfully");
        EXPECT_EQ(eventIds(), (std::vector<uint32_t>{1, 3, 2}));
        // With events ordered 1, 3, 2, index 1 is event 3, which must be a warning. Its text
        // carries the browser status first and the renderer status second: row {0, 259} gives
        // "(259) (0)".
        EXPECT_EQ(os.events[1].type, platform::EventType::Warning);
        EXPECT_EQ(os.events[1].text, c.event3);
        ASSERT_EQ(os.starts.size(), 1u);
    } else {
        // Without a restart nothing is logged after the head, and no launcher is started.
        EXPECT_EQ(l.size(), c.expectedHead.size());
        EXPECT_EQ(eventIds(), (std::vector<uint32_t>{1, 2}));
        EXPECT_TRUE(os.starts.empty());
    }
    // In every row the stop event names the watchdog's own pid, 812.
    EXPECT_EQ(os.events.back().text, "Durnel stopped (pid: 812)");
}

// The rows show that a renderer status of 0 leads to the browser being waited for, and that
// browser statuses 0 and 258 end quietly while 259 and -1 restart. A nonzero renderer status, such
// as -1 or 3, kills the browser and restarts whatever the browser's own status is.
INSTANTIATE_TEST_SUITE_P(
    Table, DurnelDecision,
    ::testing::Values(
        DecisionCase{0, 0,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (0) success (true)",
                      "Browser exited with status (0) success (true)"},
                     false, ""},
        DecisionCase{0, 258,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (0) success (true)",
                      "Browser exited with status (258) success (false)"},
                     false, ""},
        DecisionCase{0, 259,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (0) success (true)",
                      "Browser exited with status (259) success (false)"},
                     true, "Corvanta exited abnormally(259) (0). Restarting."},
        DecisionCase{0, -1,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (0) success (true)",
                      "Browser exited with status (-1) success (false)"},
                     true, "Corvanta exited abnormally(-1) (0). Restarting."},
        DecisionCase{-1, 7,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (-1) success (false)",
                      "Renderer exited abnormally. Killing browser (100)"},
                     true, "Corvanta exited abnormally(0) (-1). Restarting."},
        DecisionCase{3, 0,
                     {"Monitoring Browser(100), Renderer(200).", "Renderer exited with status (3) success (false)",
                      "Renderer exited abnormally. Killing browser (100)"},
                     true, "Corvanta exited abnormally(0) (3). Restarting."}));

// If the browser were waited for, its waitError would end the run with status 3. The 0 here proves
// the kill branch skips that wait, and the fake sets exit code 1 on the killed process.
TEST_F(Durnel, KillBranchKillsTheBrowserAndNeverWaitsForIt) {
    exitCodes(5, 0);
    os.proc(kBrowser)->waitError = "WaitForSingleObject: must not be called";
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(os.killed, std::vector<int32_t>{kBrowser});
    EXPECT_EQ(os.proc(kBrowser)->exitCode, 1);
}

TEST_F(Durnel, FailedKillIsLoggedAndTheRestartFollows) {
    exitCodes(5, 0);
    os.proc(kBrowser)->killable = false;
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    Strings l = lines();
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(Strings(l.begin() + 2, l.begin() + 6),
              (Strings{"Renderer exited abnormally. Killing browser (100)",
                       "Failed to kill browser. Error: TerminateProcess: Access is denied.",
                       "Exited abnormally. Restarting.", "restart try(0)"}));
    EXPECT_EQ(os.events[1].text, "Corvanta exited abnormally(0) (5). Restarting.");
}

// The journal records the fake's calls in order. Events and the kill come before the start, and
// deregistering the event source and closing the log come last, after event 2.
TEST_F(Durnel, EventsLogAndClosesComeInOrder) {
    exitCodes(1, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(os.journal, (Strings{"event 1", "kill 100", "event 3", "start C:\\App\\launcher.exe", "event 2",
                                   "deregister", "close " + kLog}));
    EXPECT_EQ(os.events[0].text, "Durnel started (pid: 812)");
    EXPECT_EQ(os.eventSourceName, "TavrinoCorvanta");
}

// Each log line is written as "pid=<own pid>", a tab, the time, a blank and the message; the whole
// first line is compared.
TEST_F(Durnel, LogLinesCarryPrefixAndUtcTime) {
    EXPECT_EQ(run(), 0);
    std::string text = os.log(kLog);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "pid=812\t2019/03/07 22:05:09 Monitoring Browser(100), Renderer(200).\n");
}

// ---- nothing to monitor, failed waits ----

TEST_F(Durnel, RendererThatIsGoneLeavesNothingToMonitor) {
    // With no processes at all, the renderer cannot be found in the list and its own id is taken
    // as the browser, so the message names "Browser (200)". Only event 1 is sent, and the run
    // exits with 0.
    os.procs.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), Strings{"Browser (200) is not running. Nothing to monitor."});
    EXPECT_EQ(eventIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(os.journal.back(), "exit 0");
}

TEST_F(Durnel, BrowserThatIsGoneLeavesNothingToMonitor) {
    os.proc(kBrowser)->state = FakeOs::State::Ended;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), Strings{"Browser (100) is not running. Nothing to monitor."});
    EXPECT_EQ(os.opened, std::vector<int32_t>{kBrowser});
}

// The browser opens, and the renderer is opened after it; failing that second open also leaves
// nothing to monitor.
TEST_F(Durnel, RendererThatCannotBeOpenedLeavesNothingToMonitor) {
    os.proc(kRenderer)->openable = false;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), Strings{"Renderer (200) is not running. Nothing to monitor."});
    EXPECT_EQ(os.opened, (std::vector<int32_t>{kBrowser, kRenderer}));
}

// Ids 0 and -42 parse but open no process: 0 is listed only as an unopenable system process. A
// fresh FakeOs for each id keeps logs and state from mixing between iterations.
TEST_F(Durnel, IdsThatNameNoProcessLeaveNothingToMonitor) {
    for (const char* id : {"0", "-42"}) {
        FakeOs fresh;
        fresh.argv = {"C:\\Tools\\durnel.exe", id, "C:\\App\\launcher.exe"};
        fresh.addDir("C:\\Tools");
        fresh.addProc(0, 0, "[System Process]").openable = false;
        EXPECT_EQ(runToExit([&] { return durnel::main(fresh); }), 0);
        EXPECT_EQ(messages(fresh.log(kLog)),
                  Strings{std::string("Browser (") + id + ") is not running. Nothing to monitor."});
    }
}

// A failed renderer wait ends the run with status 3. Only event 1 is sent, so no stop event
// follows.
TEST_F(Durnel, FailedRendererWaitEndsWithStatusThree) {
    os.proc(kRenderer)->waitError = "WaitForSingleObject: The handle is invalid.";
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(lines().back(), "Failed to wait for Renderer(200). Error: WaitForSingleObject: The handle is invalid.");
    EXPECT_EQ(eventIds(), std::vector<uint32_t>{1});
}

// A failed browser wait is just as fatal and comes before any restart, so nothing is started.
TEST_F(Durnel, FailedBrowserWaitEndsWithStatusThree) {
    os.proc(kBrowser)->waitError = "GetExitCodeProcess: Access is denied.";
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(lines().back(), "Failed to wait for Browser(100). Error: GetExitCodeProcess: Access is denied.");
    EXPECT_TRUE(os.starts.empty());
}

// The first process-list read fails, so the renderer is watched as its own browser. Browser 100's
// status 9 is never read: both waits report the renderer's 0, and no restart follows.
TEST_F(Durnel, RendererMissingFromTheListIsWatchedAsItsOwnBrowser) {
    os.snapshotFailures = 1;
    exitCodes(0, 9);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Monitoring Browser(200), Renderer(200).",
                                "Renderer exited with status (0) success (true)",
                                "Browser exited with status (0) success (true)"}));
}

// ---- the browser must really be the renderer's parent ----

TEST_F(Durnel, ParentIdReusedByANewerProcessIsNeverKilledOrWaitedFor) {
    // The real browser ended; its id now names a process created after the renderer.
    os.proc(kBrowser)->name = "notepad.exe";
    // A parent created after its child cannot be the renderer's real parent, so the renderer is
    // used as the browser instead. Killing the already ended renderer fails with "Access is
    // denied", while process 100 is neither waited for nor killed.
    os.proc(kBrowser)->created = WallTime{os.proc(kRenderer)->created.sec + 10, 0};
    os.proc(kBrowser)->waitError = "must not be waited for";
    exitCodes(5, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(os.killed.empty());
    EXPECT_EQ(os.proc(kBrowser)->state, FakeOs::State::Running);
    Strings l = lines();
    EXPECT_EQ(l[0], "Monitoring Browser(200), Renderer(200).");
    EXPECT_EQ(l[3], "Failed to kill browser. Error: TerminateProcess: Access is denied.");
}

// The default addProc gives the parent an earlier creation time than the renderer, so it is
// accepted as the browser and killed.
TEST_F(Durnel, OlderParentIsTheBrowser) {
    exitCodes(5, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines()[0], "Monitoring Browser(100), Renderer(200).");
    EXPECT_EQ(os.killed, std::vector<int32_t>{kBrowser});
}

// ---- only the application is terminated ----

struct ForeignBrowserCase {
    std::string name;       // the browser's executable name in the process list
    std::string image;      // its image name by the handle; the name when empty
    bool imageUnreadable;   // the image name cannot be read by the handle
    bool listed;            // the process list shows the browser
    std::string line;       // "" where the browser is killed
};

class DurnelForeignBrowser : public Durnel, public ::testing::WithParamInterface<ForeignBrowserCase> {};

// The renderer fails, so the kill branch runs. The process is either killed, with the restart line
// at l[3], or left running with the case's explanation at l[3] and the restart line after it.
TEST_P(DurnelForeignBrowser, OnlyTheApplicationIsKilledAndTheRestartFollowsAlike) {
    const ForeignBrowserCase& c = GetParam();
    // A reference to the fake's own record, so the changes below apply to the process the run will
    // see.
    FakeOs::Proc& browser = *os.proc(kBrowser);
    browser.name = c.name;
    browser.image = c.image;
    browser.listed = c.listed;
    if (c.imageUnreadable) browser.imageError = "QueryFullProcessImageName: Access is denied.";
    exitCodes(5, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    Strings l = lines();
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], "Monitoring Browser(100), Renderer(200).");
    EXPECT_EQ(l[2], "Renderer exited abnormally. Killing browser (100)");
    if (c.line.empty()) {
        EXPECT_EQ(os.killed, std::vector<int32_t>{kBrowser});
        EXPECT_EQ(l[3], "Exited abnormally. Restarting.");
    } else {
        EXPECT_TRUE(os.killed.empty());
        EXPECT_EQ(os.proc(kBrowser)->state, FakeOs::State::Running);
        EXPECT_EQ(l[3], c.line);
        EXPECT_EQ(l[4], "Exited abnormally. Restarting.");
    }
    // The decision, event 3 and the restart are the same either way.
    EXPECT_EQ(eventIds(), (std::vector<uint32_t>{1, 3, 2}));
    EXPECT_EQ(os.events[1].text, "Corvanta exited abnormally(0) (5). Restarting.");
    EXPECT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(l.back(), "process initialised successfully");
}

INSTANTIATE_TEST_SUITE_P(
    Names, DurnelForeignBrowser,
    ::testing::Values(
        ForeignBrowserCase{"Tavrino.exe", "", false, true, ""},
        // Given the browser's own id: its parent is the desktop shell.
        ForeignBrowserCase{"explorer.exe", "", false, true,
                           "Browser (100) is explorer.exe, not the application. Left running."},
        ForeignBrowserCase{"cmd.exe", "", false, true, "Browser (100) is cmd.exe, not the application. Left running."},
        // Compared as the processes to clear away are: exactly, case included.
        ForeignBrowserCase{"TAVRINO.EXE", "", false, true,
                           "Browser (100) is TAVRINO.EXE, not the application. Left running."},
        ForeignBrowserCase{"Tavrino.exe.exe", "", false, true,
                           "Browser (100) is Tavrino.exe.exe, not the application. Left running."},
        // The handle's image name decides over the list.
        ForeignBrowserCase{"Tavrino.exe", "setup.exe", false, true,
                           "Browser (100) is setup.exe, not the application. Left running."},
        ForeignBrowserCase{"setup.exe", "Tavrino.exe", false, true, ""},
        // Where the handle cannot tell, the list does; where neither can, it is left alone.
        ForeignBrowserCase{"Tavrino.exe", "", true, true, ""},
        ForeignBrowserCase{"setup.exe", "", true, true,
                           "Browser (100) is setup.exe, not the application. Left running."},
        ForeignBrowserCase{"Tavrino.exe", "", true, false,
                           "Browser (100) is an unknown program, not the application. Left running."}));

// The watchdog's own id is refused before any process is opened; only event 1 is sent, and the run
// exits with 0.
TEST_F(Durnel, OwnIdLeavesNothingToMonitor) {
    os.addProc(os.ownPid, 4, "durnel.exe");
    os.argv[1] = std::to_string(os.ownPid);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), Strings{"Renderer (812) is this watchdog. Nothing to monitor."});
    EXPECT_TRUE(os.opened.empty());
    EXPECT_EQ(eventIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(os.journal.back(), "exit 0");
}

// ---- start-up ----

TEST_F(Durnel, UsageGoesToStandardErrorBeforeAnythingIsOpened) {
    // Fewer than two arguments gives status 1 and a usage line on standard error naming argv[0].
    // That line carries the same prefix as log lines. No file, event or event source is created
    // before it.
    for (Strings argv : {Strings{"durnel"}, Strings{"C:\\Tools\\durnel.exe", "200"}}) {
        FakeOs fresh;
        fresh.argv = argv;
        EXPECT_EQ(runToExit([&] { return durnel::main(fresh); }), 1);
        EXPECT_EQ(fresh.stderrText, "pid=812\t2019/03/07 22:05:09 Usage: " + argv[0] + " <pid> <launcher_path>\n");
        EXPECT_TRUE(fresh.files.empty());
        EXPECT_TRUE(fresh.events.empty());
        EXPECT_TRUE(fresh.eventSourceName.empty());
    }
}

// An id argument and the single log line it must produce.
struct BadIdCase {
    std::string arg;
    std::string line;
};

class DurnelBadId : public Durnel, public ::testing::WithParamInterface<BadIdCase> {};

// Status 2 follows a bad id. Event 1 is already sent by then, so the event source is open before
// the id is parsed, yet no process is opened.
TEST_P(DurnelBadId, EndsWithStatusTwo) {
    os.argv[1] = GetParam().arg;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(os.log(kLog), "pid=812\t2019/03/07 22:05:09 " + GetParam().line + "\n");
    EXPECT_EQ(eventIds(), std::vector<uint32_t>{1}) << "event 1 stays, event 2 never follows";
    EXPECT_TRUE(os.opened.empty());
}

// Rejected forms: empty, hexadecimal, exponent, a leading blank, and 2147483648, which is one
// above the largest int32.
INSTANTIATE_TEST_SUITE_P(Ids, DurnelBadId,
                         ::testing::Values(BadIdCase{"", " is not a valid number"},
                                           BadIdCase{"0x2A", "0x2A is not a valid number"},
                                           BadIdCase{"4e2", "4e2 is not a valid number"},
                                           BadIdCase{" 42", " 42 is not a valid number"},
                                           BadIdCase{"2147483648", "2147483648 is not a valid number"}));

// A leading plus and leading zeros still read as decimal 200, and a fourth argument is ignored.
// main is called directly here because it is expected to return.
TEST_F(Durnel, AcceptedIdFormsAreParsedAsDecimal) {
    for (std::string arg : {"+200", "000200"}) {
        FakeOs fresh;
        fresh.argv = {"C:\\Tools\\durnel.exe", arg, "C:\\App\\launcher.exe", "extra"};
        fresh.addProc(kBrowser, 4);
        fresh.addProc(kRenderer, kBrowser);
        EXPECT_EQ(durnel::main(fresh), 0);
        EXPECT_EQ(messages(fresh.log(kLog))[0], "Monitoring Browser(100), Renderer(200).");
    }
}

// A folder at the log's path makes opening the log fail. The error and then all three run lines go
// to standard error, four lines in all.
TEST_F(Durnel, RefusedLogFileSendsEveryLineToStandardError) {
    os.addDir(kLog);
    EXPECT_EQ(run(), 0);
    Strings l = messages(os.stderrText);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "error opening log file: open C:\\Tools\\durnel.log: Access is denied.");
    EXPECT_EQ(l[1], "Monitoring Browser(100), Renderer(200).");
}

// Without an event source no event is sent. The failure becomes the first log line, and the
// restart still completes.
TEST_F(Durnel, RefusedEventSourceMeansNoEventsButTheSameRun) {
    os.eventSourceError = "RegisterEventSource: Access is denied.";
    exitCodes(1, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(os.events.empty());
    Strings l = lines();
    EXPECT_EQ(l[0], "error opening windows event log: RegisterEventSource: Access is denied.");
    EXPECT_EQ(l.back(), "process initialised successfully");
}

// Every log line is attempted exactly once, as one "lost write" in the journal. The kill, events
// and start keep their order, and nothing falls back to standard error.
TEST_F(Durnel, FailedEventReportsAndLogWritesChangeNothingElse) {
    os.eventReportsFail = true;
    os.logWritesFail = true;
    exitCodes(1, 0);
    launcherBringsAppUp();
    EXPECT_EQ(run(), 0);
    // Every line is tried once and lost; the run goes its usual way.
    EXPECT_EQ(os.journal, (Strings{"event 1", "lost write", "lost write", "lost write", "kill 100", "lost write",
                                   "event 3", "lost write", "lost write", "start C:\\App\\launcher.exe",
                                   "lost write", "lost write", "lost write", "event 2", "deregister",
                                   "close " + kLog}));
    EXPECT_TRUE(os.stderrText.empty()) << "a lost line is not sent elsewhere";
}

// The log folder comes from argv[0] resolved against the fake's working folder, C:\Work: "durnel"
// gives C:\Work, and "..\bin\durnel.exe" gives C:\bin. Clearing files between the two runs keeps
// the first log from satisfying the second check.
TEST_F(Durnel, LogFileSitsBesideTheInvocationPath) {
    os.argv[0] = "durnel";
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(os.log("C:\\Work\\durnel.log").empty());
    os.files.clear();
    os.argv[0] = "..\\bin\\durnel.exe";
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(os.log("C:\\bin\\durnel.log").empty());
}

// The marker is dated exactly at the start time. Only a strictly newer time counts, and nothing
// touches the marker again, so all five tries start the launcher.
TEST_F(Durnel, MarkerTouchedBeforeStartUpNeverCounts) {
    // Touched during start-up, at the very instant the start time is taken.
    os.fs[kMarker].mtime = os.clock;
    exitCodes(1, 0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(os.starts.size(), 5u);
}

// ---- the restart procedure ----

class Restart : public Durnel {
protected:
    // No processes remain. The start time is the fake clock's current time, so the marker from
    // Durnel::SetUp, an hour older, never counts as initialised.
    void SetUp() override {
        Durnel::SetUp();
        os.procs.clear();
        timeStarted = os.clock;
    }
    // A Logger with no log file writes to the fake's standard error, which becomes out. status
    // stays empty when restart() returns rather than exits.
    void restart(const std::string& launcherPath = "C:\\App\\launcher.exe") {
        platform::Logger logger(os);
        status = runToExit([&] { durnel::restart(os, logger, launcherPath, timeStarted); });
        out = messages(os.stderrText);
    }
    // How many lines in out equal the given line exactly.
    int count(const std::string& line) const { return static_cast<int>(std::count(out.begin(), out.end(), line)); }
    WallTime timeStarted;
    std::optional<int> status;  // the exit status, if restart() did not return
    Strings out;
};

// With no application process left there is no sleep before the start. The working folder is the
// launcher's folder, and the environment is passed as given.
TEST_F(Restart, NoProcessLeftStartsTheLauncherAtOnce) {
    launcherBringsAppUp();
    restart();
    EXPECT_EQ(out, (Strings{"restart try(0)", "starting (C:\\App\\launcher.exe) from (C:\\App)",
                            "command executed successfully", "waiting for process to initialiase",
                            "process initialised successfully"}));
    EXPECT_TRUE(os.sleeps.empty());
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].dir, "C:\\App");
    EXPECT_EQ(os.starts[0].env, os.env) << "the watchdog's environment goes over explicitly";
}

// A process list that cannot be read is logged and treated as empty, so the start goes ahead even
// though process 300 exists.
TEST_F(Restart, UnreadableProcessListCountsAsNoProcess) {
    os.snapshotsAlwaysFail = true;
    os.addProc(300, 4);
    launcherBringsAppUp();
    restart();
    EXPECT_EQ(out[1], "error fetching processes: Error retrieving process info.");
    EXPECT_EQ(out[2], "starting (C:\\App\\launcher.exe) from (C:\\App)");
}

// Processes 300 and 301 match; 302's other letter case does not. Each of five passes lists them
// and sleeps 2000 ms. The fifth pass kills before its sleep, and the start follows that sleep.
TEST_F(Restart, ProcessesThatNeverEndAreKilledInTheFifthPass) {
    os.addProc(300, 4);
    os.addProc(301, 300);
    os.addProc(302, 4, "tavrino.exe");  // another letter case is another program
    launcherBringsAppUp();
    restart();
    EXPECT_EQ(count("found Tavrino.exe(300) parent(4)"), 5);
    EXPECT_EQ(count("waiting for processes to exit"), 5);
    EXPECT_EQ(os.killed, (std::vector<int32_t>{300, 301}));
    // Five sleeps, the kill in the fifth pass, then the start two seconds later.
    EXPECT_EQ(os.journal, (Strings{"sleep", "sleep", "sleep", "sleep", "kill 300", "kill 301", "sleep",
                                   "start C:\\App\\launcher.exe"}));
    for (auto d : os.sleeps) EXPECT_EQ(d, std::chrono::milliseconds(2000));
    // One marker line per pass with processes (the marker is missing here).
    os.fs.erase(kMarker);
}

// The counts are 5 tries of 5 passes while process 300 still runs, plus 5 tries of 5 checks after
// each start, so 25 + 25 = 50 marker lines. There is one failed kill per try, and the run still
// returns normally.
TEST_F(Restart, MissingMarkerWritesOneLinePerCheck) {
    os.fs.erase(kMarker);
    os.addProc(300, 4).killable = false;
    restart();
    const std::string missing = "GetFileAttributesEx C:\\App\\init: The system cannot find the file specified.";
    EXPECT_EQ(count(missing), 5 * 5 + 5 * 5);
    EXPECT_EQ(count("error killing process (300): TerminateProcess: Access is denied."), 5);
    EXPECT_EQ(os.starts.size(), 5u);
    EXPECT_EQ(status, std::nullopt) << "returns normally";
}

// The marker is only 100 ns newer, yet that counts. With a matching process already running, the
// restart ends at once as external, with no start and no sleep.
TEST_F(Restart, MarkerAlreadyNewerWhileProcessesRunMeansExternallyRestarted) {
    os.addProc(300, 4);
    os.fs[kMarker].mtime = WallTime{timeStarted.sec, timeStarted.nsec + 100};
    restart();
    EXPECT_EQ(out, (Strings{"restart try(0)", "found Tavrino.exe(300) parent(4)",
                            "process initialised successfully - externally restarted"}));
    EXPECT_TRUE(os.starts.empty());
    EXPECT_TRUE(os.sleeps.empty());
}

// The marker never changes, so each of 5 tries starts the launcher and then sleeps before each of
// its 5 checks: 25 sleeps in all.
TEST_F(Restart, FiveFailedTriesReturnNormally) {
    restart();
    EXPECT_EQ(status, std::nullopt) << "returns normally";
    EXPECT_EQ(os.starts.size(), 5u);
    EXPECT_EQ(count("process failed to initialise"), 5);
    EXPECT_EQ(os.sleeps.size(), 25u);
    EXPECT_EQ(out.back(), "process failed to initialise");
    EXPECT_EQ(out[0], "restart try(0)");
    EXPECT_EQ(count("restart try(4)"), 1);
}

// Each start adds process 400 and resets the counter. The fifth sleep dates the marker only after
// that try's checks, so try 1 finds 400 running and the marker newer, and ends as externally
// restarted.
TEST_F(Restart, ApplicationComingUpAfterItsChecksIsFoundInTheNextTry) {
    // The launched application appears, but touches the marker only after the five checks.
    int sleepsAfterStart = 0;
    os.onStart = [&](FakeOs& f, const platform::Command&) {
        f.addProc(400, 4);
        sleepsAfterStart = 0;
        return platform::Error();
    };
    os.onSleep = [&](FakeOs& f) {
        if (++sleepsAfterStart == 5) f.fs[kMarker].mtime = f.clock;
    };
    restart();
    EXPECT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(out.back(), "process initialised successfully - externally restarted");
    EXPECT_EQ(count("restart try(1)"), 1);
}

// A failing start ends restart() with status 1, and the error is the line right after the starting
// line.
TEST_F(Restart, FailingStartIsFatalRightAfterItsStartingLine) {
    os.startErrors.push_back("C:\\App\\launcher.exe: the file does not exist");
    restart();
    EXPECT_EQ(status, 1);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "starting (C:\\App\\launcher.exe) from (C:\\App)");
    EXPECT_EQ(out.back(), "C:\\App\\launcher.exe: the file does not exist");
}

struct InstallDirCase {
    std::string launcherPath;
    Strings launchers;  // the files there are to find
    std::string installDir;
    std::string marker = {};  // the marker path as looked for; "" for installDir\init
};

class RestartInstallDir : public Restart, public ::testing::WithParamInterface<InstallDirCase> {};

// From C:\Work, with PATH C:\Bin and D: left in D:\Data.
TEST_P(RestartInstallDir, WorkingFolderAndMarkerFolderAreWhereTheLauncherIsFound) {
    const InstallDirCase& c = GetParam();
    os.fs.clear();
    os.env = {"=D:=D:\\Data", "PATH=C:\\Bin", "TAVRINO=1"};
    for (const std::string& f : c.launchers) os.addFile(f);
    restart(c.launcherPath);
    ASSERT_EQ(os.starts.size(), 5u);
    EXPECT_EQ(os.starts[0].path, c.launcherPath);
    EXPECT_EQ(os.starts[0].dir, c.installDir);
    EXPECT_EQ(out[1], "starting (" + c.launcherPath + ") from (" + c.installDir + ")");
    std::string marker = c.marker;
    // The expected marker path: "." gives "init", "C:\" gives "C:\init" with no doubled backslash,
    // and any other folder gets "\init" appended.
    if (marker.empty()) marker = c.installDir == "." ? "init" : c.installDir + "\\init";
    if (c.installDir == "C:\\") marker = "C:\\init";
    EXPECT_EQ(out[4], "GetFileAttributesEx " + marker + ": The system cannot find the file specified.");
}

// Forward slashes come back as backslashes. A name without an extension is found as .exe. The
// current folder wins over PATH, and a file with no extension in C:\Work loses to
// C:\Bin\launcher.com.
INSTANTIATE_TEST_SUITE_P(
    Paths, RestartInstallDir,
    ::testing::Values(
        // Found nowhere: the folder as named (the start then fails).
        InstallDirCase{"C:\\Apps\\X\\launcher.exe", {}, "C:\\Apps\\X"},
        InstallDirCase{"C:/Apps/X/launcher.exe", {}, "C:\\Apps\\X"},
        InstallDirCase{"C:\\launcher.exe", {}, "C:\\"},
        InstallDirCase{"launcher.exe", {}, "."},
        InstallDirCase{"sub\\launcher.exe", {}, "sub"},
        InstallDirCase{"..\\launcher.exe", {}, ".."},
        InstallDirCase{"", {}, ".."},
        InstallDirCase{"C:\\Program Files\\X\\launcher.exe", {}, "C:\\Program Files\\X"},
        InstallDirCase{"D:launcher.exe", {}, "D:.", "D:init"},
        // Found where the path names it from here: the folder as named.
        InstallDirCase{"C:\\Apps\\X\\launcher.exe", {"C:\\Apps\\X\\launcher.exe"}, "C:\\Apps\\X"},
        InstallDirCase{"C:/Apps/X/launcher", {"C:\\Apps\\X\\launcher.exe"}, "C:\\Apps\\X"},
        InstallDirCase{"launcher.exe", {"C:\\Work\\launcher.exe", "C:\\Bin\\launcher.exe"}, "."},
        InstallDirCase{"launcher", {"C:\\Work\\launcher.exe"}, "."},
        InstallDirCase{"sub\\launcher.exe", {"C:\\Work\\sub\\launcher.exe"}, "sub"},
        InstallDirCase{"..\\Bin\\launcher.exe", {"C:\\Bin\\launcher.exe"}, "..\\Bin"},
        InstallDirCase{"\\Bin\\launcher.exe", {"C:\\Bin\\launcher.exe"}, "\\Bin"},
        // A drive-relative path from the folder that drive was left in.
        InstallDirCase{"D:launcher.exe", {"D:\\Data\\launcher.exe", "D:\\launcher.exe"}, "D:.", "D:init"},
        // Found along PATH: where it was found.
        InstallDirCase{"launcher.exe", {"C:\\Bin\\launcher.exe"}, "C:\\Bin"},
        InstallDirCase{"launcher", {"C:\\Bin\\launcher.exe"}, "C:\\Bin"},
        InstallDirCase{"launcher", {"C:\\Work\\launcher", "C:\\Bin\\launcher.com"}, "C:\\Bin"}));

// The launcher, started as Windows starts it, takes its install folder from
// its argument 0 read in its working folder; the application it starts
// there runs on and touches the marker in that folder.
void launcherBringsAppUpWhereItLooks(FakeOs& os) {
    // Resolves the start as the fake's executable lookup would and fails the start when nothing is
    // found. It takes the install folder from argument 0 made absolute against the start's working
    // folder. It then adds a process numbered 900 plus the start count and dates that folder's
    // marker one second ahead.
    os.onStart = [](FakeOs& f, const platform::Command& cmd) {
        namespace exec = platform::exec;
        const exec::Lookup lookup = f.executableLookup();
        auto [exe, err] = exec::resolve(cmd.path, lookup);
        if (err) return err;
        const std::string workDir = f.abs(cmd.dir);
        const std::string arg0 = exec::argumentZero(cmd.path, exe, workDir, lookup.drives);
        const std::string installDir = exec::absolute(platform::path::dir(arg0), workDir, lookup.drives);
        f.addProc(900 + static_cast<int32_t>(f.starts.size()), 4);
        f.addFile(platform::path::join({installDir, "init"}), WallTime{f.clock.sec + 1, 0});
        return platform::Error();
    };
}

// C:\Work\init exists but is older than the start time, so a check there would fail. Only the
// marker in C:\Bin, where the launcher is found, confirms try 0.
TEST_F(Restart, BareLauncherNameFoundAlongPathIsConfirmedAtTheFirstTry) {
    // The watchdog runs in C:\Work; the launcher lies in C:\Bin, on PATH.
    os.env = {"PATH=C:\\Windows;C:\\Bin", "TAVRINO=1"};
    os.addFile("C:\\Bin\\launcher.exe");
    os.addFile("C:\\Work\\init", WallTime{timeStarted.sec - 60, 0});
    launcherBringsAppUpWhereItLooks(os);
    restart("launcher");
    EXPECT_EQ(out, (Strings{"restart try(0)", "starting (launcher) from (C:\\Bin)", "command executed successfully",
                            "waiting for process to initialiase", "process initialised successfully"}));
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].path, "launcher");
    EXPECT_EQ(os.starts[0].dir, "C:\\Bin");
    EXPECT_TRUE(os.killed.empty()) << "the restarted application is never cleared away";
}

// The running process and the newer marker in C:\Bin, not in the working folder, make this an
// external restart with no start.
TEST_F(Restart, ExternallyRestartedCheckLooksWhereTheLauncherIsFound) {
    os.env = {"PATH=C:\\Bin", "TAVRINO=1"};
    os.addFile("C:\\Bin\\launcher.exe");
    os.addProc(300, 4);
    os.addFile("C:\\Bin\\init", WallTime{timeStarted.sec + 1, 0});
    restart("launcher");
    EXPECT_EQ(out.back(), "process initialised successfully - externally restarted");
    EXPECT_TRUE(os.starts.empty());
}

// ---- application processes ----

TEST_F(Restart, ProcessesMatchByExactNameInSnapshotOrder) {
    // Names must match exactly and in snapshot order. 32 differs in case, 33 has a trailing blank,
    // and 34 is another program. 35 matches whatever its parent, and 36 is found but cannot be
    // opened, so it is logged and dropped.
    os.addProc(31, 4, "Tavrino.exe");
    os.addProc(32, 4, "TAVRINO.EXE");
    os.addProc(33, 4, "Tavrino.exe ");
    os.addProc(34, 4, "durnel.exe");
    os.addProc(35, 31, "Tavrino.exe");
    os.addProc(36, 4, "Tavrino.exe").openable = false;
    platform::Logger logger(os);
    durnel::ProcessList list = durnel::getTavrinoProcesses(os, logger);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->pid(), 31);
    EXPECT_EQ(list[1]->pid(), 35);
    EXPECT_EQ(messages(os.stderrText),
              (Strings{"found Tavrino.exe(31) parent(4)", "found Tavrino.exe(35) parent(31)",
                       "found Tavrino.exe(36) parent(4)",
                       "error fetching process (36): OpenProcess: The parameter is incorrect."}));
}

// The image name read through the handle is checked after the name match: 31's notepad.exe is
// logged and left out. 32 is kept with the image given here, and only it is killed.
TEST_F(Restart, IdThatNamesAnotherProgramByTheOpenIsLeftAlone) {
    os.addProc(31, 4).image = "notepad.exe";
    os.addProc(32, 4).image = "TAVRINO.EXE";
    platform::Logger logger(os);
    durnel::ProcessList list = durnel::getTavrinoProcesses(os, logger);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->pid(), 32);
    durnel::killProcesses(logger, list);
    EXPECT_EQ(os.killed, std::vector<int32_t>{32});
    EXPECT_EQ(messages(os.stderrText)[1], "error fetching process (31): the id now belongs to notepad.exe");
}

// Kills run in list order and a failure does not stop the rest; killing the ended 32 fails. An
// empty list logs nothing. Standard error is cleared first so only kill lines are compared.
TEST_F(Restart, KillLogsEachResultAndGoesOn) {
    os.addProc(31, 4);
    os.addProc(32, 4);
    os.addProc(33, 4);
    platform::Logger logger(os);
    durnel::ProcessList list = durnel::getTavrinoProcesses(os, logger);
    os.stderrText.clear();
    os.proc(32)->state = FakeOs::State::Ended;
    durnel::killProcesses(logger, list);
    EXPECT_EQ(messages(os.stderrText),
              (Strings{"process (31) killed", "error killing process (32): TerminateProcess: Access is denied.",
                       "process (33) killed"}));
    durnel::ProcessList none;
    os.stderrText.clear();
    durnel::killProcesses(logger, none);
    EXPECT_TRUE(os.stderrText.empty());
}

// ---- the init marker ----

struct MarkerCase {
    WallTime marker;
    bool initialised;
};

class Marker : public Restart, public ::testing::WithParamInterface<MarkerCase> {};

// The start is {1000 s, 500 ns}. Equal or earlier times are false, and 600 ns is true, so a 100 ns
// difference counts. {999, 999999900} is 600 ns earlier and false, while {1001, 0} is true. A
// successful read logs nothing.
TEST_P(Marker, ComparesAtHundredNanosecondResolution) {
    timeStarted = WallTime{1000, 500};
    os.addFile(kMarker, GetParam().marker);
    platform::Logger logger(os);
    EXPECT_EQ(durnel::hasProcessInitialised(os, logger, "C:\\App", timeStarted), GetParam().initialised);
    EXPECT_TRUE(os.stderrText.empty());
}

INSTANTIATE_TEST_SUITE_P(Times, Marker,
                         ::testing::Values(MarkerCase{{1000, 500}, false}, MarkerCase{{1000, 600}, true},
                                           MarkerCase{{1000, 400}, false}, MarkerCase{{1001, 0}, true},
                                           MarkerCase{{999, 999999900}, false}));

TEST_F(Restart, UnreadableMarkerIsOneLineAndFalse) {
    // An unreadable marker is logged once and answers false. "C:/App" is looked up as C:\App\init.
    // substr(20) drops the time stamp the Logger writes before the message.
    os.modTimeErrors["C:\\App\\init"] = "FindFirstFile C:\\App\\init: Access is denied.";
    platform::Logger logger(os);
    EXPECT_FALSE(durnel::hasProcessInitialised(os, logger, "C:/App", timeStarted));
    EXPECT_EQ(os.stderrText.substr(20), "FindFirstFile C:\\App\\init: Access is denied.\n");
}

}  // namespace
