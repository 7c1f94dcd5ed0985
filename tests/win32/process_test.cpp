// Process start, list, open, wait and kill through the real Os, with the
// fake application as the started program.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "platform/os.h"
#include "platform/text.h"
#include "support.h"

namespace {

using platform::Command;

// rfind from position 0 can only match at the very start, so this checks the prefix without
// searching the rest of the string; an empty prefix always counts as a match.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
using support::iequals;

// Where two lists differ, for a readable failure message.
std::string listDiff(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Names entries only one list holds, extras first and then missing ones. Example: got {a, b}
    // and want {b, a} share all entries, so the order loop reports "order differs at 0: a / b".
    std::string out;
    for (const std::string& g : got)
        if (std::find(want.begin(), want.end(), g) == want.end()) out += "\n  extra:   " + g;
    for (const std::string& w : want)
        if (std::find(got.begin(), got.end(), w) == got.end()) out += "\n  missing: " + w;
    // The order check runs only while nothing has been reported, so it runs only when both lists
    // hold the same entries, and it stops at the first position that differs.
    for (size_t i = 0; out.empty() && i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i]) out += "\n  order differs at " + std::to_string(i) + ": " + got[i] + " / " + want[i];
    return out;
}

// A temporary folder with a record file the fake application writes to,
// named in our environment so that inheriting children find it.
class ProcessTest : public ::testing::Test {
protected:
    // The shared system Os, so every test here drives real processes rather than a fake.
    platform::Os& os = platform::system();
    support::TempDir tmp;
    // Members are built in declaration order: tmp must exist before record takes its path, and
    // record must be set before recordEnv exports it, so moving these lines would export an empty
    // path.
    std::string record = tmp / "record.txt";
    // Children started without an environment of their own inherit this variable, so they find the
    // record file.
    support::ScopedEnv recordEnv{"TAVRINO_RECORD", record};
    // Filled by nextStart with the id of every start record handed out.
    std::vector<int32_t> children;

    // GoogleTest runs TearDown even after a failed ASSERT has left the test body, so children that
    // run forever are still ended.
    void TearDown() override {
        for (int32_t pid : children) support::endProcess(pid);
    }

    // Copies the fake application to tmp\<rel>, making its folder.
    std::string install(const std::string& rel) {
        std::string to = tmp / rel;
        // With no backslash in rel the copy goes straight into tmp and no folder is made.
        size_t cut = rel.find_last_of('\\');
        if (cut != std::string::npos) {
            std::string sub;
            // Makes each folder on the way, parent before child. Example: rel "a\\b\\f.exe" makes
            // tmp\a at index 1 and tmp\a\b at index 3; the loop stops at cut and never makes
            // "f.exe".
            for (size_t i = 0; i <= cut; ++i) {
                if (rel[i] == '\\') support::makeDir(tmp / sub);
                sub += rel[i];
            }
        }
        // A failed copy is recorded but the path is still returned, so the test goes on and its
        // start fails visibly.
        EXPECT_TRUE(support::copyFile(support::fakeappPath(), to)) << to;
        return to;
    }

    // The start record of the next started process. Records are taken in
    // the order written; `seen` counts those already handed out.
    fakeapp::Record nextStart() {
        // Asks for at least one record past those already handed out. If none arrives, the loop
        // ends with a failure; records of other events are skipped but still counted.
        for (;;) {
            auto records = support::waitForRecords(record, seen + 1);
            if (records.size() <= seen) break;
            // seen moves past each record it reads, so no record is returned twice, and later
            // calls resume after the last start returned.
            const fakeapp::Record& r = records[seen++];
            if (r.get("event") != "start") continue;
            // Remembered before returning so that TearDown ends this process even if the test
            // stops early.
            children.push_back(std::stoi(r.get("pid")));
            return r;
        }
        ADD_FAILURE() << "no further start record in " << record;
        return {};
    }

    // On a failed start no record is read, so a failure cannot use up a start record that belongs
    // to a later start.
    fakeapp::Record startOk(const Command& cmd) {
        platform::Error err = os.start(cmd);
        EXPECT_FALSE(err) << err.text();
        if (err) return {};
        return nextStart();
    }

private:
    // Shared by every nextStart call in one test; the fake application test takes the browser's
    // and the renderer's start records in turn through it.
    size_t seen = 0;
};

// Every new process under Wine gets the loader's WINE* variables,
// SystemDrive and SystemRoot set again, which can add them or move them; the rest must
// arrive exactly, in order, and nothing given may be lost.
void expectEnvironment(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Prefix tests are case-sensitive: any name starting with WINE counts, while SystemDrive and
    // SystemRoot must match in exact case.
    auto loaderSet = [](const std::string& e) {
        return e.rfind("WINE", 0) == 0 || e.rfind("SystemDrive=", 0) == 0 || e.rfind("SystemRoot=", 0) == 0;
    };
    // Example: got {A=1, WINEX=2, B=3} and want {SystemRoot=x, A=1, B=3} both reduce to {A=1, B=3}
    // and compare equal.
    std::vector<std::string> gotRest, wantRest;
    std::copy_if(got.begin(), got.end(), std::back_inserter(gotRest),
                 [&](const std::string& e) { return !loaderSet(e); });
    std::copy_if(want.begin(), want.end(), std::back_inserter(wantRest),
                 [&](const std::string& e) { return !loaderSet(e); });
    EXPECT_TRUE(gotRest == wantRest) << listDiff(gotRest, wantRest);
    // Each loader-set entry that was given must still appear somewhere with its exact value; extra
    // loader-set entries in got are allowed.
    for (const std::string& w : want) {
        if (!loaderSet(w)) continue;
        EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "missing: " << w;
    }
}

TEST_F(ProcessTest, StartsByAbsolutePathWithNullStreamsAndOurEnvironment) {
    std::string exe = install("2.4.1\\Tavrino.exe");
    // Taken after recordEnv is set, so the expected list includes the record variable the child
    // inherits.
    std::vector<std::string> env = os.environment();
    // std::nullopt as the environment makes the child inherit ours, which expectEnvironment
    // compares against env.
    fakeapp::Record r = startOk({exe, tmp / "2.4.1", std::nullopt});
    EXPECT_EQ(r.get("module"), exe);
    EXPECT_EQ(r.get("command_line"), exe);
    EXPECT_EQ(r.get("argv0"), exe);
    EXPECT_EQ(r.get("argc"), "1");
    EXPECT_EQ(r.get("cwd"), tmp / "2.4.1");
    // The child's parent is this test process itself.
    EXPECT_EQ(r.get("parent_pid"), std::to_string(os.currentProcessId()));
    // Each standard stream must be the null device rather than one of ours.
    EXPECT_EQ(r.get("stdin"), "nul");
    EXPECT_EQ(r.get("stdout"), "nul");
    EXPECT_EQ(r.get("stderr"), "nul");
    expectEnvironment(r.all("env"), env);
}

TEST_F(ProcessTest, ChildGetsExactlyTheGivenEnvironment) {
    std::string exe = install("Tavrino.exe");
    // "Zeta" comes after a name starting with T, so a starter that sorted the block would fail the
    // in-order comparison. EMPTY checks that an empty value survives, and the value containing "="
    // must arrive whole.
    std::vector<std::string> env = {
        "TAVRINO_RECORD=" + record,
        "Zeta=last letter first",
        "TAVRINO_VALUE=\xC3\xA4 b=c",
        "EMPTY=",
        "SystemRoot=" + support::getEnv("SystemRoot").value_or("C:\\windows"),
    };
    // Only the given list reaches the child, so the record variable inside it is what lets the
    // child write its start record at all.
    fakeapp::Record r = startOk({exe, tmp.path(), env});
    expectEnvironment(r.all("env"), env);
}

TEST_F(ProcessTest, QuotesAPathWithABlank) {
    std::string exe = install("Program Files\\Tavrino\\1.0.0\\Tavrino.exe");
    fakeapp::Record r = startOk({exe, tmp / "Program Files\\Tavrino\\1.0.0", std::nullopt});
    // The raw command line quotes the path because of the blank; argv0 shows the child parses it
    // back unquoted.
    EXPECT_EQ(r.get("command_line"), "\"" + exe + "\"");
    EXPECT_EQ(r.get("argv0"), exe);
    EXPECT_EQ(r.get("argc"), "1");
    EXPECT_EQ(r.get("module"), exe);
}

TEST_F(ProcessTest, FindsABareNameInTheCurrentFolderBeforePath) {
    std::string here = install("here\\Tavrino.exe");
    install("there\\Tavrino.exe");
    support::ScopedCurrentDir cd(tmp / "here");
    support::ScopedEnv path("PATH", tmp / "there");
    // The spellings cover the exact name, the name without extension and other letter case; the
    // bare name must always resolve to the copy in the current folder, never the one on PATH.
    for (const char* name : {"Tavrino.exe", "Tavrino", "tavrino.EXE"}) {
        SCOPED_TRACE(name);
        // "." as the working folder resolves to our current folder, tmp\here.
        fakeapp::Record r = startOk({name, ".", std::nullopt});
        EXPECT_EQ(r.get("argv0"), name);
        EXPECT_EQ(r.get("command_line"), name);
        EXPECT_EQ(r.get("cwd"), tmp / "here");
        // Compared without regard to case because the given name may differ in case from the file.
        EXPECT_TRUE(iequals(r.get("module"), here)) << r.get("module");
    }
}

TEST_F(ProcessTest, FindsABareNameAlongPathAndKeepsTheWorkingFolder) {
    std::string exe = install("bin\\Tavrino.exe");
    ASSERT_TRUE(support::makeDir(tmp / "elsewhere"));
    ASSERT_TRUE(support::makeDir(tmp / "empty"));
    support::ScopedCurrentDir cd(tmp / "elsewhere");
    // The entries are joined with ";": the first folder exists but holds no program, the second
    // does not exist, so only the third yields the file.
    support::ScopedEnv path("PATH", tmp / "empty" + ";" + tmp / "missing" + ";" + tmp / "bin");
    fakeapp::Record r = startOk({"Tavrino.exe", ".", std::nullopt});
    EXPECT_EQ(r.get("module"), exe);
    // Read from its working folder the bare name would name that folder.
    EXPECT_EQ(r.get("argv0"), exe);
    EXPECT_EQ(r.get("cwd"), tmp / "elsewhere");
}

TEST_F(ProcessTest, ArgumentZeroIsThePathAsGivenOnlyWhereItNamesTheFileFromTheWorkingFolder) {
    std::string exe = install("app\\sub\\Tavrino.exe");
    support::ScopedCurrentDir cd(tmp / "app");
    struct Case {
        std::string given, dir, argv0;
    };
    // Each case gives the path, the child's working folder and the argv0 expected. The given path
    // is read from our current folder tmp\app; argv0 keeps it only where the working folder
    // resolves to that same folder ("." , "" or app\sub\..), otherwise it becomes the full path,
    // with the extension added.
    const Case cases[] = {
        {"sub\\Tavrino.exe", "sub", exe},  // from sub it would name sub\sub
        {"sub\\Tavrino", "sub", exe},
        {"sub\\Tavrino.exe", ".", "sub\\Tavrino.exe"},
        {"sub\\Tavrino.exe", "", "sub\\Tavrino.exe"},  // our own folder
        {"sub\\Tavrino.exe", tmp / "app\\sub\\..", "sub\\Tavrino.exe"},
        {exe, tmp.path(), exe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given + " from " + c.dir);
        fakeapp::Record r = startOk({c.given, c.dir, std::nullopt});
        EXPECT_EQ(r.get("module"), exe);
        EXPECT_EQ(r.get("argv0"), c.argv0);
        EXPECT_EQ(r.get("command_line"), c.argv0);
    }
}

TEST_F(ProcessTest, DriveRelativePathIsReadFromThatDrivesFolder) {
    // We stand on another drive; the environment keeps where drive C: (of
    // the temporary folder) was left, as Windows does for each drive.
    std::string exe = install("drv\\Tavrino.exe");
    // The first two characters, for example "C:"; the next line checks they really are a drive
    // letter and colon.
    const std::string drive = tmp.path().substr(0, 2);
    ASSERT_EQ(tmp.path()[1], ':') << tmp.path();
    // Any drive other than the temporary folder's: Z: normally, or C: when the temporary folder
    // lies on Z:.
    const std::string other = drive == "Z:" || drive == "z:" ? "C:\\" : "Z:\\";
    support::ScopedCurrentDir cd(other);
    // Confirms the change of drive took effect, otherwise the test would prove nothing.
    ASSERT_NE(support::currentDir().substr(0, 2), drive);
    // A variable named "=" plus the drive holds that drive's current folder, so "C:name" and "C:."
    // resolve inside tmp\drv.
    support::ScopedEnv left("=" + drive, tmp / "drv");
    // No backslash after the colon, so the path is relative to that drive's current folder.
    const std::string given = drive + "Tavrino.exe";
    // Its folder part as the starter writes it: the launcher's folder.
    fakeapp::Record r = startOk({given, drive + ".", std::nullopt});
    // Compared without regard to case, as are the folders below.
    EXPECT_TRUE(iequals(r.get("module"), exe)) << r.get("module");
    EXPECT_TRUE(iequals(r.get("cwd"), tmp / "drv")) << r.get("cwd");
    // Read from there it names the file found: kept as given.
    EXPECT_EQ(r.get("argv0"), given);
}

TEST_F(ProcessTest, AppendsPathextToAPathThatLacksTheFile) {
    // Only "Tavrino.exe.exe" exists, so the given path ending in .exe names no file and the
    // starter must add an extension from PATHEXT.
    std::string exe = install("1.0.0\\Tavrino.exe.exe");
    std::string given = tmp / "1.0.0\\Tavrino.exe";
    fakeapp::Record r = startOk({given, tmp / "1.0.0", std::nullopt});
    EXPECT_EQ(r.get("module"), exe);
    // argv0 keeps the path as given, without the added extension.
    EXPECT_EQ(r.get("argv0"), given);
}

TEST_F(ProcessTest, ReadsPathextFromOurEnvironment) {
    install("Tavrino.exe");
    std::string given = tmp / "Tavrino";
    {
        // This PATHEXT lacks .exe, so the extensionless name cannot be found; the inner scope
        // restores PATHEXT before the second start.
        support::ScopedEnv ext("PATHEXT", ".COM;.BAT");
        platform::Error err = os.start({given, tmp.path(), std::nullopt});
        EXPECT_TRUE(err);
    }
    // The entry "exe" has no leading dot, yet the file found is the .exe one.
    support::ScopedEnv ext("PATHEXT", ".COM;exe");
    fakeapp::Record r = startOk({given, tmp.path(), std::nullopt});
    EXPECT_EQ(r.get("module"), tmp / "Tavrino.exe");
}

TEST_F(ProcessTest, FailedStartsNameTheCauseAndStartNothing) {
    install("good\\Tavrino.exe");
    ASSERT_TRUE(support::makeDir(tmp / "folder"));
    ASSERT_TRUE(support::makeDir(tmp / "folder\\Tavrino.exe"));
    ASSERT_TRUE(support::makeDir(tmp / "text"));
    ASSERT_TRUE(support::writeFile(tmp / "text\\Tavrino.exe", "this is not a program\r\n"));
    ASSERT_TRUE(support::makeDir(tmp / "empty"));
    struct Case {
        const char* what;
        Command cmd;
        // Every failure text must contain this path.
        std::string named;   // must appear in the text
        std::string prefix;  // the text starts with it, when set
    };
    // The working folder is given as the program file itself in one case; only the last case fixes
    // a prefix, which must be followed by more text.
    const Case cases[] = {
        {"missing file", {tmp / "empty\\Tavrino.exe", tmp / "empty", {}}, tmp / "empty\\Tavrino.exe", ""},
        {"folder in its place", {tmp / "folder\\Tavrino.exe", tmp / "folder", {}}, tmp / "folder\\Tavrino.exe", ""},
        {"missing working folder", {tmp / "good\\Tavrino.exe", tmp / "gone", {}}, tmp / "gone", ""},
        {"working folder is a file",
         {tmp / "good\\Tavrino.exe", tmp / "good\\Tavrino.exe", {}},
         tmp / "good\\Tavrino.exe",
         ""},
        {"not a program",
         {tmp / "text\\Tavrino.exe", tmp / "text", {}},
         tmp / "text\\Tavrino.exe",
         "CreateProcess " + tmp / "text\\Tavrino.exe" + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Error err = os.start(c.cmd);
        ASSERT_TRUE(err);
        EXPECT_TRUE(contains(err.text(), c.named)) << err.text();
        if (!c.prefix.empty()) {
            EXPECT_TRUE(startsWith(err.text(), c.prefix)) << err.text();
            EXPECT_GT(err.text().size(), c.prefix.size());
        }
        // The failure text must not end with a newline.
        EXPECT_NE(err.text().back(), '\n');
    }
    // No record file means no child ever started, since every child would write its start record
    // there.
    EXPECT_FALSE(support::readFile(record).has_value()) << "a failed start ran something";
}

TEST_F(ProcessTest, PassesNoOtherInheritableHandle) {
    std::string exe = install("Tavrino.exe");
    // An inheritable handle opened in this process; its number goes to children in the probe
    // variable.
    support::InheritableFile leak(tmp / "leak.txt");
    std::string target = "file:" + leak.finalPath();
    // An empty final path would make the comparisons below meaningless.
    ASSERT_NE(target, "file:");
    support::ScopedEnv probe("TAVRINO_PROBE_HANDLE", std::to_string(leak.value()));

    // Control: a start that hands on every inheritable handle lets the
    // child see the file, so the probe can tell.
    ASSERT_NE(support::startRaw(exe, platform::text::quoteArg(exe)), 0);
    fakeapp::Record control = nextStart();
    // The control child sees the file through the inherited handle.
    EXPECT_EQ(control.get("probe"), target);

    fakeapp::Record r = startOk({exe, tmp.path(), std::nullopt});
    // A child started through Os must report something else, and something non-empty so that the
    // probe is known to have run.
    EXPECT_NE(r.get("probe"), target);
    EXPECT_NE(r.get("probe"), "");
}

TEST_F(ProcessTest, EmptyCommandLineGivesOurOwnPathAsArgumentZero) {
    std::string exe = install("Tavrino.exe");
    ASSERT_NE(support::startRaw(exe, ""), 0);
    fakeapp::Record r = nextStart();
    // Systems that replace an empty command line leave nothing to check, so the test skips.
    if (r.get("command_line") != "") GTEST_SKIP() << "this system fills in an empty command line";
    // With an empty command line the child falls back to its own module path as argument zero.
    EXPECT_EQ(r.get("argv0"), exe);
    EXPECT_EQ(r.get("argc"), "1");
}

// ---- process list

TEST_F(ProcessTest, ListsOurselvesAndAStartedChildWithItsParent) {
    std::string exe = install("Tavrino.exe");
    // Running forever keeps the child in the list while we look; TearDown ends it.
    support::ScopedEnv run("TAVRINO_RUN_MS", "inf");
    fakeapp::Record r = startOk({exe, tmp.path(), std::nullopt});
    int32_t child = std::stoi(r.get("pid"));
    int32_t self = os.currentProcessId();

    auto [list, err] = os.processes();
    ASSERT_FALSE(err) << err.text();
    // Yields list.end() when no entry has that id.
    auto entry = [&](int32_t pid) {
        return std::find_if(list.begin(), list.end(), [&](const platform::ProcessEntry& e) { return e.pid == pid; });
    };
    ASSERT_NE(entry(self), list.end());
    ASSERT_NE(entry(child), list.end());
    EXPECT_EQ(entry(child)->parentPid, self);
    // exeName holds only the file name, without its folder.
    EXPECT_EQ(entry(child)->exeName, "Tavrino.exe");

    auto [found, ferr] = os.findProcess(child);
    ASSERT_FALSE(ferr) << ferr.text();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, child);
    EXPECT_EQ(found->parentPid, self);
    EXPECT_EQ(found->exeName, "Tavrino.exe");

    // Looking ourselves up must agree with our entry in the full list.
    auto [me, merr] = os.findProcess(self);
    ASSERT_FALSE(merr) << merr.text();
    ASSERT_TRUE(me.has_value());
    EXPECT_EQ(me->exeName, entry(self)->exeName);
    EXPECT_EQ(me->parentPid, entry(self)->parentPid);
}

TEST_F(ProcessTest, FindProcessGivesNothingForAnAbsentId) {
    auto [list, err] = os.processes();
    ASSERT_FALSE(err) << err.text();
    // Steps down by 4 from this value until no listed process uses the id. Example: if 0x7FFFFFF0
    // is listed, 0x7FFFFFEC is tried next.
    int32_t absent = 0x7FFFFFF0;
    while (std::any_of(list.begin(), list.end(), [&](const platform::ProcessEntry& e) { return e.pid == absent; }))
        absent -= 4;
    // Negative ids must give "not found" without an error.
    for (int32_t pid : {absent, -8, INT32_MIN}) {
        auto [found, ferr] = os.findProcess(pid);
        EXPECT_FALSE(ferr) << ferr.text();
        EXPECT_FALSE(found.has_value()) << pid;
    }
}

// ---- open, wait, kill

TEST_F(ProcessTest, WaitReadsTheExitCodeAsASigned32BitValue) {
    std::string exe = install("Tavrino.exe");
    // Each string is the exit code the fake application ends with; the number is what wait must
    // return. 0x80000000 and 0xFFFFFFFF show that the unsigned 32-bit code is read as signed:
    // INT32_MIN and -1.
    const std::pair<const char*, int32_t> cases[] = {
        {"0", 0}, {"7", 7}, {"258", 258}, {"0x7FFFFFFF", INT32_MAX}, {"0x80000000", INT32_MIN}, {"0xFFFFFFFF", -1},
    };
    int n = 0;
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        // A fresh stop file per case (stop1, stop2, …), so a file written in an earlier case
        // cannot end the next child at once.
        std::string stop = tmp / ("stop" + std::to_string(++n));
        support::ScopedEnv exit("TAVRINO_EXIT_CODE", code);
        support::ScopedEnv stopEnv("TAVRINO_STOP_FILE", stop);
        platform::WallTime t0 = os.now();
        int32_t pid = std::stoi(startOk({exe, tmp.path(), std::nullopt}).get("pid"));
        platform::WallTime t1 = os.now();

        auto [p, err] = os.openProcess(pid);
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(p->pid(), pid);
        auto [name, nerr] = p->imageName();
        EXPECT_FALSE(nerr) << nerr.text();
        EXPECT_EQ(name, "Tavrino.exe");
        auto [created, cerr] = p->creationTime();
        EXPECT_FALSE(cerr) << cerr.text();
        // The creation time must fall between the clock readings around the start, with one second
        // of slack on each side.
        EXPECT_GE(created.sec, t0.sec - 1);
        EXPECT_LE(created.sec, t1.sec + 1);

        // The child runs until this file appears, so it is still alive while it is opened and
        // inspected above.
        ASSERT_TRUE(support::writeFile(stop, ""));
        auto [status, werr] = p->wait();
        ASSERT_FALSE(werr) << werr.text();
        EXPECT_EQ(status, want);
        // The wait released the handle.
        EXPECT_TRUE(p->wait().err);
    }
}

TEST_F(ProcessTest, KillEndsTheProcessWithCodeOne) {
    std::string exe = install("Tavrino.exe");
    support::ScopedEnv run("TAVRINO_RUN_MS", "inf");
    // Code 5 would appear only if the child ended by itself, so a status of 1 shows that kill set
    // it.
    support::ScopedEnv exit("TAVRINO_EXIT_CODE", "5");
    fakeapp::Record r = startOk({exe, tmp.path(), std::nullopt});
    auto [p, err] = os.openProcess(std::stoi(r.get("pid")));
    ASSERT_FALSE(err) << err.text();
    platform::Error kerr = p->kill();
    ASSERT_FALSE(kerr) << kerr.text();
    auto [status, werr] = p->wait();
    ASSERT_FALSE(werr) << werr.text();
    EXPECT_EQ(status, 1);
}

TEST_F(ProcessTest, KillOfAnEndedProcessFails) {
    std::string exe = install("Tavrino.exe");
    std::string stop = tmp / "stop";
    support::ScopedEnv stopEnv("TAVRINO_STOP_FILE", stop);
    fakeapp::Record r = startOk({exe, tmp.path(), std::nullopt});
    int32_t pid = std::stoi(r.get("pid"));
    auto [waiter, err1] = os.openProcess(pid);
    ASSERT_FALSE(err1) << err1.text();
    auto [held, err2] = os.openProcess(pid);  // keeps the id from being reused
    ASSERT_FALSE(err2) << err2.text();
    ASSERT_TRUE(support::writeFile(stop, ""));
    auto [status, werr] = waiter->wait();
    ASSERT_FALSE(werr) << werr.text();
    EXPECT_EQ(status, 0);

    platform::Error kerr = held->kill();
    // Either call may report the failure, so both prefixes are accepted.
    ASSERT_TRUE(kerr);
    EXPECT_TRUE(startsWith(kerr.text(), "TerminateProcess: ") || startsWith(kerr.text(), "OpenProcess: "))
        << kerr.text();
}

TEST_F(ProcessTest, HasEndedAsksTheHandleWithoutWaiting) {
    std::string exe = install("Tavrino.exe");
    std::string stop = tmp / "stop";
    support::ScopedEnv stopEnv("TAVRINO_STOP_FILE", stop);
    int32_t pid = std::stoi(startOk({exe, tmp.path(), std::nullopt}).get("pid"));
    auto [p, err] = os.openProcess(pid);
    ASSERT_FALSE(err) << err.text();
    // Three calls in a row all answer false, so asking neither waits nor changes the handle.
    for (int i = 0; i < 3; ++i) {
        auto [ended, eerr] = p->hasEnded();
        ASSERT_FALSE(eerr) << eerr.text();
        EXPECT_FALSE(ended);
    }
    ASSERT_TRUE(support::writeFile(stop, ""));
    // A second handle does the waiting, because wait releases the handle it is called on and p
    // must stay open.
    auto [waiter, werr] = os.openProcess(pid);
    ASSERT_FALSE(werr) << werr.text();
    ASSERT_FALSE(waiter->wait().err);
    // Ended, and told so by the handle while the id is gone from the list.
    auto [ended, eerr] = p->hasEnded();
    ASSERT_FALSE(eerr) << eerr.text();
    EXPECT_TRUE(ended);
    auto [entry, ferr] = os.findProcess(pid);
    ASSERT_FALSE(ferr) << ferr.text();
    // The id has left the list, yet p's handle still answered above.
    EXPECT_FALSE(entry.has_value());
    // A released handle cannot tell.
    ASSERT_FALSE(p->wait().err);
    auto [after, aerr] = p->hasEnded();
    EXPECT_TRUE(aerr);
    EXPECT_FALSE(after);
}

TEST_F(ProcessTest, OpenOfAnAbsentProcessFails) {
    for (int32_t pid : {0, -8}) {
        auto [p, err] = os.openProcess(pid);
        ASSERT_TRUE(err) << pid;
        EXPECT_TRUE(startsWith(err.text(), "OpenProcess: ")) << err.text();
        EXPECT_GT(err.text().size(), std::string("OpenProcess: ").size());
        // A failed open returns a null pointer together with the error.
        EXPECT_EQ(p, nullptr);
    }
}

// ---- the fake application itself, as the end-to-end tests use it

TEST_F(ProcessTest, FakeAppStartsARendererAndTouchesInit) {
    std::string exe = install("1.0.0\\Tavrino.exe");
    std::string stopBrowser = tmp / "stop-browser";
    std::string stopRenderer = tmp / "stop-renderer";
    // The child acting as browser starts a renderer, and each gets its own stop file and exit
    // code.
    support::ScopedEnv renderer("TAVRINO_RENDERER", "1");
    support::ScopedEnv browserStop("TAVRINO_STOP_FILE", stopBrowser);
    support::ScopedEnv browserCode("TAVRINO_EXIT_CODE", "0x102");
    support::ScopedEnv touchInit("TAVRINO_TOUCH_INIT", "1");
    support::ScopedEnv rendererStop("TAVRINO_RENDERER_STOP_FILE", stopRenderer);
    support::ScopedEnv rendererCode("TAVRINO_RENDERER_EXIT_CODE", "0xFFFFFFFF");
    platform::WallTime before = os.now();

    fakeapp::Record first = startOk({exe, tmp / "1.0.0", std::nullopt});
    fakeapp::Record second = nextStart();
    // The two start records may arrive in either order, so each is picked by its role.
    const fakeapp::Record& browser = first.get("role") == "browser" ? first : second;
    const fakeapp::Record& rend = first.get("role") == "browser" ? second : first;
    ASSERT_EQ(browser.get("role"), "browser");
    ASSERT_EQ(rend.get("role"), "renderer");
    EXPECT_EQ(browser.get("renderer_pid"), rend.get("pid"));
    EXPECT_EQ(rend.get("parent_pid"), browser.get("pid"));
    EXPECT_EQ(rend.get("module"), exe);
    std::vector<std::string> rendEnv = rend.all("env");
    EXPECT_NE(std::find(rendEnv.begin(), rendEnv.end(), "TAVRINO_ROLE=renderer"), rendEnv.end());

    // Only the browser touches the marker; the renderer has no setting for it.
    std::vector<fakeapp::Record> all = support::waitForRecords(record, 3);
    auto touched =
        std::count_if(all.begin(), all.end(), [](const fakeapp::Record& r) { return r.get("event") == "touched"; });
    EXPECT_EQ(touched, 1);
    auto [marker, merr] = os.modTime(tmp / "init");
    ASSERT_FALSE(merr) << merr.text();
    // The marker's time must not be earlier than the clock reading taken before the start.
    EXPECT_TRUE(platform::isAfter(marker, before) || marker == before);

    // Both are opened before either is stopped, so each exit code can still be read.
    auto [b, berr] = os.openProcess(std::stoi(browser.get("pid")));
    ASSERT_FALSE(berr) << berr.text();
    auto [r, rerr] = os.openProcess(std::stoi(rend.get("pid")));
    ASSERT_FALSE(rerr) << rerr.text();
    ASSERT_TRUE(support::writeFile(stopRenderer, ""));
    // 0xFFFFFFFF read as signed gives -1, and 0x102 below is 258.
    EXPECT_EQ(r->wait().value, -1);
    ASSERT_TRUE(support::writeFile(stopBrowser, ""));
    EXPECT_EQ(b->wait().value, 0x102);
}

}  // namespace
