// The launcher's logic against the fake platform.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include "fake_os.h"
#include "platform/semver.h"
#include "platform/sort.h"

namespace {

// Each test starts with an install folder C:\App holding the launcher and a plain file named init,
// and no version folder.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        os.argv = {"C:\\App\\launcher.exe"};
        os.addDir("C:\\");
        os.addDir("C:\\App");
        os.addFile("C:\\App\\launcher.exe");
        os.addFile("C:\\App\\init");
        // A start succeeds exactly when the executable exists as a file.
        os.onStart = [](FakeOs& f, const platform::Command& cmd) {
            // The path is matched exactly against fs keys, so only a start of the cleaned absolute
            // path can succeed.
            auto it = f.fs.find(cmd.path);
            if (it == f.fs.end() || it->second.isDir)
                return platform::Error::make(cmd.path + ": the file does not exist");
            return platform::Error();
        };
    }
    // withExe false makes a version folder whose start fails, pushing the launcher on to the next
    // one.
    void version(const std::string& dir, bool withExe = true) {
        os.addDir(dir);
        if (withExe) os.addFile(dir + "\\Tavrino.exe");
    }
    // launcher::main's status, whether returned or passed to exit.
    int run() { return runToExit([&] { return launcher::main(os); }); }
    std::vector<std::string> started() const {
        std::vector<std::string> out;
        for (auto& c : os.starts) out.push_back(c.path);
        return out;
    }
    FakeOs os;
};

// Plain files and folders with non-version names give nothing to start: status 1 and a single
// line.
TEST_F(Launcher, NoVersionFolderLogsCouldNotStart) {
    os.addDir("C:\\App\\plugins");
    os.addFile("C:\\App\\readme.txt");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(os.starts.empty());
    EXPECT_EQ(messages(os.stderrText), std::vector<std::string>{"Could not start."});
}

TEST_F(Launcher, FallsBackToTheNextOlderVersionAndStopsAtTheFirstStart) {
    // 2.0.0-rc.1 outranks 1.10.0 and is tried first; its failure is logged, 1.10.0 starts, and
    // 1.9.0 is never tried.
    version("C:\\App\\2.0.0-rc.1", false);
    version("C:\\App\\1.10.0");
    version("C:\\App\\1.9.0");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(started(), (std::vector<std::string>{"C:\\App\\2.0.0-rc.1\\Tavrino.exe", "C:\\App\\1.10.0\\Tavrino.exe"}));
    EXPECT_EQ(messages(os.stderrText),
              std::vector<std::string>{"C:\\App\\2.0.0-rc.1\\Tavrino.exe: the file does not exist"});
    const platform::Command& cmd = os.starts.back();
    // The version folder becomes the working directory of the started program.
    EXPECT_EQ(cmd.dir, "C:\\App\\1.10.0");
    EXPECT_FALSE(cmd.env.has_value()) << "the launcher hands on its own environment";
}

// Versions are tried newest first, each failure written as it happens, then the closing line.
TEST_F(Launcher, EveryStartFailingEndsWithOneLinePerVersionThenCouldNotStart) {
    version("C:\\App\\1.0.0", false);
    version("C:\\App\\2.0.0", false);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(messages(os.stderrText), (std::vector<std::string>{"C:\\App\\2.0.0\\Tavrino.exe: the file does not exist",
                                                                 "C:\\App\\1.0.0\\Tavrino.exe: the file does not exist",
                                                                 "Could not start."}));
}

// The full line, unstripped: date, time and message, with nothing before the date.
TEST_F(Launcher, LogLinesCarryLocalDateAndTimeWithoutPrefix) {
    EXPECT_EQ(run(), 1);
    // The fake's local zone is one hour east of UTC.
    EXPECT_EQ(os.stderrText, "2019/03/07 23:05:09 Could not start.\n");
}

// The first run writes one failure line, which is lost, and still starts 1.0.0; the second run,
// with that executable removed, tries both versions and exits 1 while no line reaches stderrText.
TEST_F(Launcher, UnusableStandardErrorChangesNothingButTheLines) {
    os.stderrWritesFail = true;
    version("C:\\App\\2.0.0", false);
    version("C:\\App\\1.0.0");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(started().back(), "C:\\App\\1.0.0\\Tavrino.exe");
    EXPECT_EQ(std::count(os.journal.begin(), os.journal.end(), "lost write"), 1);

    // os keeps its state across both runs; starts is cleared so its size counts only the second
    // run's starts.
    os.fs.erase("C:\\App\\1.0.0\\Tavrino.exe");
    os.starts.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(os.starts.size(), 2u);
    EXPECT_TRUE(os.stderrText.empty());
}

TEST_F(Launcher, PlainFilesAndNonVersionFoldersAreNeverTried) {
    // A plain file named like a version is skipped, as are folders whose names break version
    // syntax: a missing patch number, a leading zero, a trailing space, an underscore, a letter
    // prefix, and device or drive-like names.
    os.addFile("C:\\App\\3.0.0");
    for (const char* name : {"latest", "v1.0.0", "1.0", "01.0.0", "1.0.0 ", "1.0.0-a_b", "CON", "C;1.0.0"})
        version(std::string("C:\\App\\") + name);
    // The one real version folder has no executable, so its single failed start shows that nothing
    // else was tried.
    version("C:\\App\\1.0.0", false);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(started(), std::vector<std::string>{"C:\\App\\1.0.0\\Tavrino.exe"});
}

// A listing may hand back any name; only versions may reach a path.
class CraftedListing : public FakeOs {
public:
    // Ignores the folder and returns dot names, drive and share forms, separators, device names, a
    // stream and trailing blanks or dots, all flagged as folders; only 9.9.9 is a version.
    platform::Result<std::vector<platform::DirEntry>> listDir(const std::string&) override {
        std::vector<platform::DirEntry> out;
        for (const char* name : {"..", ".", "C:", "C:\\1.0.0", "..\\1.0.0", "1.0.0\\..\\..", "1.0.0/../x",
                                 "\\\\srv\\share", "NUL", "CON", "COM1", "1.0.0:stream", "1.0.0 ", "1.0.0."})
            out.push_back({name, true});
        out.push_back({"9.9.9", true});
        return {out, {}};
    }
};

TEST(LauncherNames, NamesThatAreNoVersionsNeverReachAPath) {
    CraftedListing os;
    os.argv = {"C:\\App\\launcher.exe"};
    // Without onStart the queue decides: each start fails, so every name that reached a path would
    // show up in starts, and the run ends with status 1 either way.
    os.startErrors = {"no", "no", "no"};
    EXPECT_EQ(runToExit([&] { return launcher::main(os); }), 1);
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].path, "C:\\App\\9.9.9\\Tavrino.exe");
}

TEST_F(Launcher, BuildMetadataNameIsUsedUnchanged) {
    version("C:\\App\\2.0.0+build.7");
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(os.starts.size(), 1u);
    // Build metadata after '+' stays part of the folder name in both the executable path and the
    // working directory.
    EXPECT_EQ(os.starts[0].path, "C:\\App\\2.0.0+build.7\\Tavrino.exe");
    EXPECT_EQ(os.starts[0].dir, "C:\\App\\2.0.0+build.7");
}

// One argv and working directory, with the executable the launcher must start.
struct InvocationCase {
    std::vector<std::string> argv;
    std::string cwd;
    std::string expectedExe;
};

class LauncherInvocation : public Launcher, public ::testing::WithParamInterface<InvocationCase> {};

// Identical version folders in four places let each case show which folder the launcher took from
// argv[0].
TEST_P(LauncherInvocation, InstallFolderComesFromArgumentZero) {
    const InvocationCase& c = GetParam();
    os.argv = c.argv;
    os.cwd = c.cwd;
    os.addDir("C:\\Work");
    os.addDir("C:\\Work\\sub");
    version("C:\\2.4.1");
    version("C:\\App\\2.4.1");
    version("C:\\Work\\2.4.1");
    version("C:\\Work\\sub\\2.4.1");
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(os.starts.size(), 1u);
    EXPECT_EQ(os.starts[0].path, c.expectedExe);
}

// argv[0] is made absolute against cwd and its folder used, whether or not the name has an
// extension or exists in fs, and whether slashes or backslashes separate it; later arguments play
// no part.
INSTANTIATE_TEST_SUITE_P(
    Paths, LauncherInvocation,
    ::testing::Values(InvocationCase{{"C:\\App\\launcher.exe"}, "C:\\Work", "C:\\App\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"C:/App/launcher.exe", "extra", "args"}, "C:\\Work", "C:\\App\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"C:\\launcher.exe"}, "C:\\Work", "C:\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"launcher"}, "C:\\Work", "C:\\Work\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"launcher.exe"}, "C:\\Work", "C:\\Work\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"sub\\launcher.exe"}, "C:\\Work", "C:\\Work\\sub\\2.4.1\\Tavrino.exe"},
                      InvocationCase{{"..\\App\\launcher.exe"}, "C:\\Work", "C:\\App\\2.4.1\\Tavrino.exe"}));

// The fullPath error text is the whole logged line, and nothing is started.
TEST_F(Launcher, FolderThatCannotBeMadeAbsoluteIsFatal) {
    os.fullPathError = "GetFullPathName C:\\App: The filename, directory name, or volume label syntax is incorrect.";
    version("C:\\App\\1.0.0");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(os.starts.empty());
    EXPECT_EQ(messages(os.stderrText), std::vector<std::string>{*os.fullPathError});
}

// The listing error is fatal as well: its text is logged as is before any start.
TEST_F(Launcher, FolderThatCannotBeListedIsFatal) {
    os.listErrors["C:\\App"] = "FindNextFile C:\\App: Access is denied.";
    version("C:\\App\\1.0.0");
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(os.starts.empty());
    EXPECT_EQ(messages(os.stderrText), std::vector<std::string>{"FindNextFile C:\\App: Access is denied."});
}

// The order in which version folders are tried, newest first.
struct OrderCase {
    std::vector<std::string> names;
    std::vector<std::string> expected;
};

class LauncherOrder : public Launcher, public ::testing::WithParamInterface<OrderCase> {};

// No executable exists, so every version is tried and started() shows the full order.
TEST_P(LauncherOrder, TriesVersionsNewestFirst) {
    for (auto& n : GetParam().names) version("C:\\App\\" + n, false);
    EXPECT_EQ(run(), 1);
    std::vector<std::string> expected;
    for (auto& n : GetParam().expected) expected.push_back("C:\\App\\" + n + "\\Tavrino.exe");
    EXPECT_EQ(started(), expected);
}

// Semantic versioning precedence: numbers compare numerically, a pre-release ranks below its
// release, numeric identifiers rank below alphanumeric ones, alphanumerics compare by ASCII so "Z"
// is below "a" and "alpha-1" below "alpha1", more identifiers win when the rest is equal, and
// "1.1" is no version at all. A twenty-digit major number still compares as a number.
INSTANTIATE_TEST_SUITE_P(
    Precedence, LauncherOrder,
    ::testing::Values(OrderCase{{"1.9.0", "1.10.0"}, {"1.10.0", "1.9.0"}},
                      OrderCase{{"1.9.9", "2.0.0-rc.1", "2.0.0"}, {"2.0.0", "2.0.0-rc.1", "1.9.9"}},
                      OrderCase{{"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-beta.11", "1.0.0-beta.2"}},
                      OrderCase{{"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha"}},
                      OrderCase{{"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-alpha.1"}},
                      OrderCase{{"1.0.0-1", "1.0.0-alpha"}, {"1.0.0-alpha", "1.0.0-1"}},
                      OrderCase{{"1.0.0-999", "1.0.0-0a"}, {"1.0.0-0a", "1.0.0-999"}},
                      OrderCase{{"1.0.0-Z", "1.0.0-a"}, {"1.0.0-a", "1.0.0-Z"}},
                      OrderCase{{"1.0.0-ALPHA", "1.0.0-alpha"}, {"1.0.0-alpha", "1.0.0-ALPHA"}},
                      OrderCase{{"1.0.0-alpha-1", "1.0.0-alpha1"}, {"1.0.0-alpha1", "1.0.0-alpha-1"}},
                      OrderCase{{"1.0.0-rc", "1.0.0-rc1"}, {"1.0.0-rc1", "1.0.0-rc"}},
                      OrderCase{{"0.9.0", "1.0.0-0", "1.0.0-rc.1", "1.0.0", "1.0.1-0", "1.1"},
                                {"1.0.1-0", "1.0.0", "1.0.0-rc.1", "1.0.0-0", "0.9.0"}},
                      OrderCase{{"10.0.0", "9.0.0", "1.0.0", "2.0.0", "3.0.0", "18446744073709551615.0.0"},
                                {"18446744073709551615.0.0", "10.0.0", "9.0.0", "3.0.0", "2.0.0", "1.0.0"}}));

// 1.0.0 and 1.0.0+b differ only in build metadata, so their precedence is equal and either may
// come first; sorting the first two makes the check independent of that.
TEST_F(Launcher, VersionsOfEqualPrecedenceComeTogetherBeforeLowerOnes) {
    version("C:\\App\\1.0.0-rc.1", false);
    version("C:\\App\\1.0.0+b", false);
    version("C:\\App\\1.0.0", false);
    EXPECT_EQ(run(), 1);
    std::vector<std::string> s = started();
    ASSERT_EQ(s.size(), 3u);
    std::sort(s.begin(), s.begin() + 2);
    EXPECT_EQ(s, (std::vector<std::string>{"C:\\App\\1.0.0+b\\Tavrino.exe", "C:\\App\\1.0.0\\Tavrino.exe",
                                           "C:\\App\\1.0.0-rc.1\\Tavrino.exe"}));
}

// Less(i, j) holds when element i has strictly higher precedence, so an ascending sort by it lists
// newest first; 1.0.0 and 1.0.0+b are equal, so neither is Less than the other.
TEST(LauncherVersions, LessIsStrictlyHigherPrecedence) {
    launcher::Versions v;
    for (const char* n : {"1.0.0", "1.0.0+b", "2.0.0"}) v.s.push_back(*platform::semver::parse(n));
    EXPECT_EQ(v.Len(), 3);
    EXPECT_TRUE(v.Less(2, 0));
    EXPECT_FALSE(v.Less(0, 2));
    EXPECT_FALSE(v.Less(0, 1));
    EXPECT_FALSE(v.Less(1, 0));
    v.Swap(0, 2);
    EXPECT_EQ(platform::semver::canonical(v.s[0]), "2.0.0");
    EXPECT_EQ(platform::semver::canonical(v.s[2]), "1.0.0");
}

// Lists with fewer than two elements must come through sort unchanged.
TEST(LauncherVersions, SortOfEmptyAndSingleListsLeavesThemAlone) {
    launcher::Versions empty;
    platform::sort(empty);
    EXPECT_EQ(empty.Len(), 0);
    launcher::Versions one;
    one.s.push_back(*platform::semver::parse("1.2.3"));
    platform::sort(one);
    EXPECT_EQ(platform::semver::canonical(one.s[0]), "1.2.3");
}

TEST(LauncherVersions, SortsLargeListsNewestFirst) {
    launcher::Versions v;
    for (int i = 0; i < 500; i++) {
        // Multiplying by fixed numbers and taking remainders spreads 500 versions over 97 majors
        // and 13 minors, so many repeat and the input is far from sorted.
        int major = (i * 7919) % 97, minor = (i * 31) % 13;
        v.s.push_back(*platform::semver::parse(std::to_string(major) + "." + std::to_string(minor) + ".0"));
    }
    platform::sort(v);
    // Equal neighbours are allowed; only a higher-precedence element after a lower one fails.
    for (int i = 1; i < v.Len(); i++) EXPECT_FALSE(v.Less(i, i - 1)) << i;
}

}  // namespace
