// The restarter's logic against the fake platform.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "fake_os.h"

namespace {

using Strings = std::vector<std::string>;

// The log path is the updater executable's folder plus updater.log; the bare-name test shows that
// an argv[0] without a folder puts the log in the fake's current folder instead.
const std::string kLog = "C:\\Tools\\updater.log";

// Each test gets a fresh FakeOs. Its argv asks to watch id 300 and start the launcher. The Tools
// folder exists so the log can open. Process 300 has parent 100, and 100 has parent 4, so by
// default the restarter finds 300's parent and waits on 100.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // argv[1] is the id to watch and argv[2] the launcher path; tests overwrite single entries
        // rather than the whole vector.
        os.argv = {"C:\\Tools\\updater.exe", "300", "C:\\App\\launcher.exe"};
        os.addDir("C:\\Tools");
        os.addProc(100, 4);
        // The second argument of addProc is the parent id; reuseId below shows that an optional
        // third argument sets the image name, which the "Watch for" line reports.
        os.addProc(300, 100);
    }
    // updater::main is run through runToExit, so a status given through the fake's exit, as in the
    // failed-start test, still comes back as run's result.
    int run() { return runToExit([&] { return updater::main(os); }); }
    // The watched process ends after the given number of sleeps.
    void endAfterSleeps(int32_t pid, int sleeps) {
        // The fake records each sleep before calling onSleep, so the size already counts the
        // current one: with sleeps 2, the loop sees the process running twice and finds it ended
        // on the third check.
        os.onSleep = [pid, sleeps](FakeOs& f) {
            if (static_cast<int>(f.sleeps.size()) == sleeps) f.proc(pid)->state = FakeOs::State::Ended;
        };
    }
    // The log text is split into messages without their time stamps, so expectations compare only
    // what the restarter said.
    Strings lines() const { return messages(os.log(kLog)); }
    FakeOs os;
};

TEST_F(Updater, WaitsForTheParentThenStartsTheLauncher) {
    // Ending the parent after the second sleep gives two "still running" lines, each followed by
    // one 2000 ms sleep.
    endAfterSleeps(100, 2);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...",
                                "Watch for Tavrino.exe (300) parent pid (100) to close.", "100 is still running. waiting...",
                                "100 is still running. waiting...", "100 is now closed. restarting...", "Started."}));
    EXPECT_EQ(os.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000),
                                                                  std::chrono::milliseconds(2000)}));
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].path, "C:\\App\\launcher.exe");
    EXPECT_EQ(os.starts[0].dir, "C:\\App");
    // An unset env means the launcher is started without an environment of its own.
    EXPECT_FALSE(os.starts[0].env.has_value()) << "the restarter hands on its own environment";
    // Closing the log is the last recorded step, after the "Started." line has been written.
    EXPECT_EQ(os.journal.back(), "close " + kLog);
}

TEST_F(Updater, LinesCarryLocalTimeAndNoPrefix) {
    // With the parent already ended, the run skips waiting, and only its first line is checked.
    os.proc(100)->state = FakeOs::State::Ended;
    EXPECT_EQ(run(), 0);
    // The 68 characters are a 20-character stamp, the 47-character banner and the newline, so a
    // prefix between stamp and message would break the match.
    EXPECT_EQ(os.log(kLog).substr(0, 68), "2019/03/07 23:05:09 Tavrino Corvanta is restarting. Do not close...\n");
}

TEST_F(Updater, GivenIdNotRunningStartsAtOnce) {
    // With no processes listed, the first lookup finds neither 300 nor a parent. The "Watch for"
    // line is left out, the given id is reported closed, and nothing sleeps.
    os.procs.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...", "300 is now closed. restarting...",
                                "Started."}));
    EXPECT_TRUE(os.sleeps.empty());
}

TEST_F(Updater, ParentAlreadyGoneStartsAtOnce) {
    // The parent is listed but already ended: it is still named in the "Watch for" line, then
    // found closed without a sleep.
    os.proc(100)->state = FakeOs::State::Ended;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines()[1], "Watch for Tavrino.exe (300) parent pid (100) to close.");
    EXPECT_EQ(lines()[2], "100 is now closed. restarting...");
    EXPECT_TRUE(os.sleeps.empty());
}

TEST_F(Updater, UnreadableListKeepsTheWaitGoingOnTheGivenId) {
    // The first lookup fails, so the given id itself is watched, and the
    // failures after it count as still running.
    os.snapshotFailures = 3;
    // The four "still running" lines follow the four sleeps, whether a pass met one of the
    // remaining failed listings or a good one.
    endAfterSleeps(300, 4);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...", "300 is still running. waiting...",
                                "300 is still running. waiting...", "300 is still running. waiting...",
                                "300 is still running. waiting...", "300 is now closed. restarting...", "Started."}));
}

// Ends a process and gives its id to a new, unrelated one that runs on.
void reuseId(FakeOs& os, int32_t pid) {
    // The ended entry stays listed while a running one with the same id and parent 4 is added;
    // later proc(pid) calls return the new one, as the assertions on 100 below show.
    os.proc(pid)->state = FakeOs::State::Ended;
    os.addProc(pid, 4, "notepad.exe");
}

// Ten sleeps in, every process ends: a wait on the wrong one ends too, and
// shows in the count of sleeps.
void endAllAtTen(FakeOs& os) {
    // A correct wait stops long before the tenth sleep. Ending every process there lets a wait on
    // the wrong process finish, and the extra sleeps then fail the counts.
    if (os.sleeps.size() != 10) return;
    for (auto& p : os.procs) p.state = FakeOs::State::Ended;
}

TEST_F(Updater, ParentIdGivenToAnotherProcessDoesNotKeepTheWaitGoing) {
    // The parent ends during the first wait and its id goes to another
    // process at once; the handle taken at the first lookup tells its end.
    os.onSleep = [](FakeOs& f) {
        // The reuse happens inside the first sleep, so the check before it saw the real parent
        // still running.
        if (f.sleeps.size() == 1) reuseId(f, 100);
        endAllAtTen(f);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...",
                                "Watch for Tavrino.exe (300) parent pid (100) to close.", "100 is still running. waiting...",
                                "100 is now closed. restarting...", "Started."}));
    // One sleep, a single listing from the first lookup, and two handle polls, one before and one
    // after the sleep, prove the id was never looked up again.
    EXPECT_EQ(os.sleeps.size(), 1u);
    EXPECT_EQ(os.snapshots, 1) << "the end is taken from the handle, not looked up by id";
    EXPECT_EQ(os.polls, 2);
    EXPECT_EQ(os.proc(100)->name, "notepad.exe");
    // The new holder of id 100 still runs, so the end that was reported can only have come from
    // the handle.
    EXPECT_EQ(os.proc(100)->state, FakeOs::State::Running);
}

TEST_F(Updater, ParentCreatedAfterTheProcessIsNotItsParent) {
    // The parent ended before the restarter came, and its id went to a
    // process created after the given one: the given process is waited for.
    reuseId(os, 100);
    os.onSleep = [](FakeOs& f) {
        // 300 ends during the second sleep, which gives two "still running" lines.
        if (f.sleeps.size() == 2) f.proc(300)->state = FakeOs::State::Ended;
        endAllAtTen(f);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...", "300 is still running. waiting...",
                                "300 is still running. waiting...", "300 is now closed. restarting...", "Started."}));
    EXPECT_EQ(os.proc(100)->state, FakeOs::State::Running);
    // One listing means 300 was watched through its handle, not looked up by id on each pass.
    EXPECT_EQ(os.snapshots, 1);
}

TEST_F(Updater, ParentCreatedAfterTheProcessIsNotItsParentAndItsOwnIdIsHeldToo) {
    reuseId(os, 100);
    os.onSleep = [](FakeOs& f) {
        // 300's own id goes to a new running process during the first sleep; the wait still ends
        // there, so it followed 300's handle and not its id.
        if (f.sleeps.size() == 1) reuseId(f, 300);
        endAllAtTen(f);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...", "300 is still running. waiting...",
                                "300 is now closed. restarting...", "Started."}));
}

// what is a readable label that also becomes the test name; setUp takes away the parent's handle
// in a different way for each case.
struct NoHandleCase {
    const char* what;
    std::function<void(FakeOs&)> setUp;
};

// The fixture is reused with one NoHandleCase per instance.
class UpdaterWithoutHandle : public Updater, public ::testing::WithParamInterface<NoHandleCase> {};

TEST_P(UpdaterWithoutHandle, FallsBackToTheLookupById) {
    GetParam().setUp(os);
    endAfterSleeps(100, 2);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines(), (Strings{"Tavrino Corvanta is restarting. Do not close...",
                                "Watch for Tavrino.exe (300) parent pid (100) to close.", "100 is still running. waiting...",
                                "100 is still running. waiting...", "100 is now closed. restarting...", "Started."}));
    // Four listings: the first lookup plus one for each of the three passes, which are two running
    // and one closed.
    EXPECT_EQ(os.snapshots, 4) << "the first lookup and one for each pass";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterWithoutHandle,
    ::testing::Values(
        NoHandleCase{"parent cannot be opened", [](FakeOs& f) { f.proc(100)->openable = false; }},
        NoHandleCase{"wait on the parent fails", [](FakeOs& f) { f.proc(100)->waitError = "WaitForSingleObject: x"; }}),
    [](const ::testing::TestParamInfo<NoHandleCase>& c) {
        std::string name;
        // Google Test names take only letters, digits and underscores, so every other character
        // becomes '_', e.g. "parent cannot be opened" turns into parent_cannot_be_opened; the cast
        // keeps isalnum defined for bytes above 127.
        for (const char* p = c.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(Updater, ParentThatCannotBeJudgedIsTrusted) {
    // The process cannot be opened, so the times cannot be compared: the
    // parent as listed is waited for, through its handle.
    reuseId(os, 100);
    // Without a handle to 300, its creation time cannot be read, so the reused parent 100 cannot
    // be ruled out and is taken as listed.
    os.proc(300)->openable = false;
    os.onSleep = [](FakeOs& f) {
        // The new 100 ends during the second sleep; ending only through its handle keeps the
        // listing count at one.
        if (f.sleeps.size() == 2) f.proc(100)->state = FakeOs::State::Ended;
        endAllAtTen(f);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lines()[1], "Watch for Tavrino.exe (300) parent pid (100) to close.");
    // Six lines match the normal path: the banner, the watch line, two waits, closed and started.
    EXPECT_EQ(lines().size(), 6u);
    EXPECT_EQ(os.snapshots, 1);
}

struct IdCase {
    std::string arg;
    // pid is read only when accepted is true.
    int32_t pid;  // meaningful when accepted
    bool accepted;
};

class UpdaterId : public Updater, public ::testing::WithParamInterface<IdCase> {};

TEST_P(UpdaterId, ReadsTheProcessId) {
    // With nothing listed, any accepted id is at once reported closed, and that line shows the
    // parsed value.
    os.procs.clear();
    os.argv[1] = GetParam().arg;
    if (GetParam().accepted) {
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(lines()[1], std::to_string(GetParam().pid) + " is now closed. restarting...");
    } else {
        EXPECT_EQ(run(), 2);
        // A rejected id leaves only this one stamped line, with no banner, and the status is 2
        // with nothing started.
        EXPECT_EQ(os.log(kLog), "2019/03/07 23:05:09 " + GetParam().arg + " is not a valid number\n");
        EXPECT_TRUE(os.starts.empty());
    }
}

// Accepted are a sign of either kind, leading zeros and the full int32 range. Rejected are one
// step past either end, spaces on either side, hex, a separator and an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterId,
    ::testing::Values(IdCase{"+42", 42, true}, IdCase{"007", 7, true}, IdCase{"-7", -7, true}, IdCase{"0", 0, true},
                      IdCase{"2147483647", 2147483647, true}, IdCase{"-2147483648", INT32_MIN, true},
                      IdCase{"2147483648", 0, false}, IdCase{"-2147483649", 0, false}, IdCase{" 42", 0, false},
                      IdCase{"42 ", 0, false}, IdCase{"0x2A", 0, false}, IdCase{"4,2", 0, false},
                      IdCase{"", 0, false}));

TEST_F(Updater, UsageLandsInTheLogFileOpenedFirst) {
    // The rounds cover no arguments at all and an id without a launcher.
    for (Strings argv : {Strings{"C:\\Tools\\updater.exe"}, Strings{"C:\\Tools\\updater.exe", "300"}}) {
        // Each round needs a fresh fake so that neither the fixture's argv nor an earlier round's
        // log can leak in.
        FakeOs fresh;
        fresh.argv = argv;
        fresh.addDir("C:\\Tools");
        // The earlier line must survive, which shows the log is appended to, not rewritten.
        fresh.files[kLog] = "earlier line\n";
        EXPECT_EQ(runToExit([&] { return updater::main(fresh); }), 1);
        EXPECT_EQ(fresh.log(kLog),
                  "earlier line\n2019/03/07 23:05:09 Usage: C:\\Tools\\updater.exe <pid> <launcher_path>\n");
        // The usage line goes to the log only, with status 1.
        EXPECT_TRUE(fresh.stderrText.empty());
    }
}

TEST_F(Updater, LogFolderThatCannotBeWrittenSendsLinesToStandardError) {
    // When the log cannot open, the open error is written to standard error first, and every later
    // line follows it there.
    os.logOpenFailures.insert(kLog);
    os.procs.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(messages(os.stderrText),
              (Strings{"error opening log file: open C:\\Tools\\updater.log: Access is denied.",
                       "Tavrino Corvanta is restarting. Do not close...", "300 is now closed. restarting...",
                       "Started."}));
}

TEST_F(Updater, FailedLogWritesChangeNothingElse) {
    // Failed writes are dropped silently: the launcher still starts, and no line falls back to
    // standard error.
    os.logWritesFail = true;
    endAfterSleeps(100, 1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(os.starts.size(), 1u);
    EXPECT_TRUE(os.log(kLog).empty());
    EXPECT_TRUE(os.stderrText.empty());
}

TEST_F(Updater, BareNameInvocationLogsInTheCurrentFolder) {
    // argv[0] carries no folder, so the log goes to the fake's current folder, C:\Work.
    os.argv[0] = "updater";
    os.procs.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(os.log("C:\\Work\\updater.log").empty());
}

TEST_F(Updater, FailedStartIsTheLastLineAndEndsWithStatusOne) {
    os.procs.clear();
    // The fake returns this queued text as the start error, and the restarter logs it unchanged as
    // its last line.
    os.startErrors.push_back("\"..\": executable file not found in the current folder or along PATH");
    // An empty launcher path still reaches the start, with ".." as its working folder.
    os.argv[2] = "";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(lines().back(), "\"..\": executable file not found in the current folder or along PATH");
    EXPECT_EQ(os.starts[0].dir, "..");
    // On a failed start the run exits with status 1 without closing the log, so the exit is the
    // last recorded step.
    EXPECT_EQ(os.journal.back(), "exit 1") << "the log is left to the system, not closed";
}

// dir is the expected working folder for launcherPath.
struct DirCase {
    std::string launcherPath;
    std::string dir;
};

class UpdaterDir : public Updater, public ::testing::WithParamInterface<DirCase> {};

TEST_P(UpdaterDir, WorkingFolderIsTheLauncherFolder) {
    os.procs.clear();
    os.argv[2] = GetParam().launcherPath;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(os.starts[0].path, GetParam().launcherPath);
    EXPECT_EQ(os.starts[0].dir, GetParam().dir);
}

// The folder is the text before the last backslash, except that a drive root keeps its backslash
// and a bare name gives ".". Names without an extension and folders with spaces work the same way.
INSTANTIATE_TEST_SUITE_P(Paths, UpdaterDir,
                         ::testing::Values(DirCase{"C:\\App\\launcher.exe", "C:\\App"},
                                           DirCase{"C:\\launcher.exe", "C:\\"}, DirCase{"sub\\launcher.exe", "sub"},
                                           DirCase{"launcher.exe", "."}, DirCase{"C:\\App\\launcher", "C:\\App"},
                                           DirCase{"C:\\My App\\launcher.exe", "C:\\My App"}));

}  // namespace
