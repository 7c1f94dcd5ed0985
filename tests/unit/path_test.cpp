/*
 * Checks the path helpers for backslash-separated paths with drive and share prefixes, using
 * tables of inputs and expected outputs. volumeNameLen gives the length of a drive or share
 * prefix. clean normalises separators, "." and ".." after that prefix. join, dir and base are
 * checked by their joined, trimmed or split results, and isAbs and hasFolderPart classify raw
 * input. Several tests also require a result to stay the same when it is cleaned again.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace path = platform::path;

namespace {

// Pairs an input path with the exact text the helper must return; the clean, dir and base tables
// all use it.
struct Case {
    std::string in;
    std::string want;
};

TEST(PathVolumeNameLen, Table) {
    // The length is counted in characters: "\\srv\share" is 2 + 3 + 1 + 5 = 11, and a path below
    // the share keeps 11. A drive needs a letter, so "1:" gives 0. Three leading separators give 0
    // because no server name follows the first two. "\\?\C:" counts as 6.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"C", 0},
        {"C:", 2},
        {"c:\\x", 2},
        {"C:x", 2},
        {"1:\\x", 0},
        {"\\x", 0},
        {"x\\y", 0},
        {"\\\\srv\\share", 11},
        {"\\\\srv\\share\\x\\y", 11},
        {"//srv/share/x", 11},
        {"\\\\srv", 5},
        {"\\\\srv\\", 5},
        {"\\\\\\x", 0},
        {"\\\\?\\C:\\x", 6},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(path::volumeNameLen(in), want) << in;
}

TEST(PathClean, Table) {
    // Worked row: in "abc/def/../../../ghi/jkl/../../../mno" the first two ".." cancel def and
    // abc. The third has nothing to cancel and stays. ghi and jkl are then added and cancelled,
    // and the last ".." stays too, giving "..\..\mno". Above a root, ".." is dropped instead, so
    // "C:\..\..\x" is "C:\x". A relative result that would begin with "c:" gets ".\" in front so
    // it never reads as a drive.
    const std::vector<Case> cases = {
        // Already clean.
        {"abc", "abc"},
        {"abc\\def", "abc\\def"},
        {"a\\b\\c", "a\\b\\c"},
        {".", "."},
        {"..", ".."},
        {"..\\..", "..\\.."},
        {"..\\..\\abc", "..\\..\\abc"},
        {"\\abc", "\\abc"},
        {"\\", "\\"},
        // Empty is the current folder.
        {"", "."},
        // Slashes become backslashes, trailing ones go.
        {"abc/", "abc"},
        {"abc/def/", "abc\\def"},
        {"a/b/c/", "a\\b\\c"},
        {"./", "."},
        {"../", ".."},
        {"../../", "..\\.."},
        {"/abc/", "\\abc"},
        {"/", "\\"},
        // Runs of separators collapse.
        {"abc//def//ghi", "abc\\def\\ghi"},
        {"//abc", "\\\\abc"},  // a share without its share name stays one
        {"///abc", "\\abc"},
        {"abc\\\\", "abc"},
        {"a\\/\\b", "a\\b"},
        // "." elements drop.
        {"abc/./def", "abc\\def"},
        {"/./abc/def", "\\abc\\def"},
        {"abc/.", "abc"},
        {".\\abc", "abc"},
        // ".." cancels the element before it.
        {"abc/def/ghi/../jkl", "abc\\def\\jkl"},
        {"abc/def/../ghi/../jkl", "abc\\jkl"},
        {"abc/def/..", "abc"},
        {"abc/def/../..", "."},
        {"/abc/def/../..", "\\"},
        {"abc/def/../../..", ".."},
        {"/abc/def/../../..", "\\"},
        {"abc/def/../../../ghi/jkl/../../../mno", "..\\..\\mno"},
        {"abc/../..\\x", "..\\x"},
        // Combinations.
        {"abc/./../def", "def"},
        {"abc//./../def", "def"},
        {"abc/../../././../def", "..\\..\\def"},
        // Names that only look like dots stay.
        {"...", "..."},
        {"a\\...\\b", "a\\...\\b"},
        {".x\\..y", ".x\\..y"},
        {"x.", "x."},
        // Drives.
        {"C:", "C:."},
        {"c:", "c:."},
        {"C:.", "C:."},
        {"C:..", "C:.."},
        {"C:\\", "C:\\"},
        {"C:/", "C:\\"},
        {"C:\\.", "C:\\"},
        {"C:\\..", "C:\\"},
        {"C:\\..\\..\\x", "C:\\x"},
        {"C:\\abc\\..", "C:\\"},
        {"C:/App//X/./y/../launcher.exe", "C:\\App\\X\\launcher.exe"},
        {"C:abc\\..\\..\\x", "C:..\\x"},
        {"C:\\App\\", "C:\\App"},
        // Shares.
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},
        {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
        {"//srv/share/a/../b/", "\\\\srv\\share\\b"},
        {"\\\\srv\\share\\.\\", "\\\\srv\\share\\"},
        // A relative path never becomes a drive.
        {"a\\..\\c:", ".\\c:"},
        {"a/../c:/x", ".\\c:\\x"},
        {"..\\c:", "..\\c:"},
        {"a\\..\\c:\\..\\x", "x"},
        {".\\:\\..\\C", "C"},
        {"x\\..\\c:\\..\\..", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path::clean(c.in), c.want) << "clean(" << c.in << ")";
        // Cleaning is idempotent.
        EXPECT_EQ(path::clean(c.want), c.want) << "clean(clean(" << c.in << "))";
    }
}

TEST(PathJoin, RequiredExamples) {
    // A file path joined with "../" yields its folder, because ".." cancels the file name:
    // "C:\launcher.exe\..\" cleans to "C:\", and a bare "launcher.exe" leaves ".".
    EXPECT_EQ(path::join({"C:\\Apps\\X\\launcher.exe", "../"}), "C:\\Apps\\X");
    EXPECT_EQ(path::join({"C:\\launcher.exe", "../"}), "C:\\");
    EXPECT_EQ(path::join({"launcher.exe", "../"}), ".");
    EXPECT_EQ(path::join({"sub\\launcher.exe", "../"}), "sub");
    EXPECT_EQ(path::join({"..\\launcher.exe", "../"}), "..");
    EXPECT_EQ(path::join({"", "../"}), "..");
    EXPECT_EQ(path::join({".", "./init"}), "init");
    EXPECT_EQ(path::join({"C:\\App", "2.4.1", "./Tavrino.exe"}), "C:\\App\\2.4.1\\Tavrino.exe");
    EXPECT_EQ(path::join({"C:\\", "2.4.1", "./Tavrino.exe"}), "C:\\2.4.1\\Tavrino.exe");
    // dir drops the file name first, so the log path lands beside the executable, in "..\bin".
    EXPECT_EQ(path::join({path::dir("..\\bin\\updater.exe"), "./updater.log"}), "..\\bin\\updater.log");
}

TEST(PathJoin, Table) {
    struct J {
        std::vector<std::string_view> parts;
        std::string want;
    };
    // Empty parts are skipped and the rest is joined and cleaned. With no parts, or only empty
    // ones, the result is "" rather than the "." that clean gives for an empty path. A leading
    // separator on a later part does not reset the path. A bare drive is followed directly by the
    // next part, so "C:" with "x" gives "C:x".
    const std::vector<J> cases = {
        {{}, ""},
        {{""}, ""},
        {{"", ""}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a\\b"},
        {{"a", ""}, "a"},
        {{"", "b"}, "b"},
        {{"a", "", "b"}, "a\\b"},
        {{"/", "a"}, "\\a"},
        {{"/", "a/b"}, "\\a\\b"},
        {{"/", ""}, "\\"},
        {{"a/", "b"}, "a\\b"},
        {{"a/", ""}, "a"},
        {{"C:\\App\\", "\\x"}, "C:\\App\\x"},
        {{"C:", "x"}, "C:x"},
        {{"C:", "\\x"}, "C:\\x"},
        {{"C:", ""}, "C:."},
        {{"C:\\", "x"}, "C:\\x"},
        // No share is made from parts that are none.
        {{"\\", "\\x"}, "\\x"},
        {{"\\\\srv\\share", "x"}, "\\\\srv\\share\\x"},
        {{"C:\\App\\durnel.exe", "..", "./durnel.log"}, "C:\\App\\durnel.log"},
        {{"C:/App/x.exe", "../"}, "C:\\App"},
        {{"C:\\App", "../../.."}, "C:\\"},
        {{"C:\\Work", "..\\bin"}, "C:\\bin"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets each part so that empty parts show in the failure message.
        for (auto p : c.parts) shown += "[" + std::string(p) + "]";
        EXPECT_EQ(path::join(c.parts), c.want) << "join" << shown;
    }
}

TEST(PathDir, Table) {
    // dir keeps all but the last element and cleans it. With no folder left it gives ".", and a
    // drive-relative name keeps its drive as "C:.". A share root keeps its trailing separator.
    const std::vector<Case> cases = {
        {"", "."},
        {".", "."},
        {"launcher.exe", "."},
        {"C:\\launcher.exe", "C:\\"},
        {"C:/App/x.exe", "C:\\App"},
        {"C:\\App\\X\\launcher.exe", "C:\\App\\X"},
        {"sub\\launcher.exe", "sub"},
        {"..\\launcher.exe", ".."},
        {"..\\bin\\updater.exe", "..\\bin"},
        {"/x", "\\"},
        {"a/b/", "a\\b"},
        {"a\\.\\b\\c", "a\\b"},
        {"C:", "C:."},
        {"C:x", "C:."},
        {"C:\\", "C:\\"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
        {"\\\\srv\\share\\a\\x", "\\\\srv\\share\\a"},
    };
    for (const auto& c : cases) EXPECT_EQ(path::dir(c.in), c.want) << "dir(" << c.in << ")";
}

TEST(PathBase, Table) {
    // base trims trailing separators and returns the last element. An empty path gives ".", and a
    // path of only separators, or only a volume, gives "\".
    const std::vector<Case> cases = {
        {"", "."},
        {".", "."},
        {"/.", "."},
        {"/", "\\"},
        {"////", "\\"},
        {"x/", "x"},
        {"abc", "abc"},
        {"abc/def", "def"},
        {"a\\b\\c.exe", "c.exe"},
        {"C:\\App\\Tavrino.exe", "Tavrino.exe"},
        {"C:\\App\\", "App"},
        {"C:x.exe", "x.exe"},
        {"C:\\", "\\"},
        {"C:", "\\"},
        {"\\\\srv\\share\\x", "x"},
        {"\\\\srv\\share", "\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(path::base(c.in), c.want) << "base(" << c.in << ")";
}

TEST(PathIsAbs, Table) {
    // Only a drive followed by a separator, or a share, is absolute: "\x" has a root but no
    // volume, and "C:x" has a volume but no root.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"x", false},
        {"x\\y", false},
        {".\\x", false},
        {"\\x", false},
        {"/x", false},
        {"C:", false},
        {"C:x", false},
        {"C:\\", true},
        {"c:/x", true},
        {"C:\\App\\launcher.exe", true},
        {"\\\\srv\\share", true},
        {"\\\\srv\\share\\x", true},
        {"//srv/share/x", true},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(path::isAbs(in), want) << in;
}

TEST(PathHasFolderPart, Table) {
    // True when the name has a separator or a drive prefix; ".." alone has neither.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"launcher", false},
        {"launcher.exe", false},
        {"..", false},
        {".\\launcher.exe", true},
        {"sub/launcher.exe", true},
        {"\\launcher.exe", true},
        {"C:launcher.exe", true},
        {"C:\\App\\launcher.exe", true},
        {"\\\\srv\\share\\l.exe", true},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(path::hasFolderPart(in), want) << in;
}

// A folder part is cleaned with its volume: alone it could read as a share
// or a drive of its own.
TEST(PathDir, FolderPartKeepsTheVolume) {
    // Worked row: "C:a\..\b:c\d" has volume "C:" and folder "a\..\b:c", which cleans to "b:c" and
    // is put back after the drive as "C:b:c". Cleaned alone, that folder would gain ".\" in front.
    const std::vector<Case> cases = {
        {"C:\\\\x\\y\\z", "C:\\x\\y"},
        {"C://x/y/z", "C:\\x\\y"},
        {"\\\\srv\\share\\\\a\\b\\c", "\\\\srv\\share\\a\\b"},
        {"C:a\\..\\b:c\\d", "C:b:c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path::dir(c.in), c.want) << "dir(" << c.in << ")";
        EXPECT_EQ(path::clean(path::dir(c.in)), path::dir(c.in)) << "dir(" << c.in << ") is clean";
    }
}

// Only a bare drive joins without a separator; only a share starts a share.
TEST(PathJoin, NoDriveOrShareMadeOfOtherParts) {
    // "1:" is not a drive, so it is an ordinary element and gets a separator after it.
    EXPECT_EQ(path::join({"1:", "y"}), "1:\\y");
    EXPECT_EQ(path::join({"C:\\dir:", "f"}), "C:\\dir:\\f");
    EXPECT_EQ(path::join({"\\\\srv\\c:", "x"}), "\\\\srv\\c:\\x");
    EXPECT_EQ(path::join({"a", "C:", "x"}), "a\\C:\\x");
    // The empty first part is skipped, leaving "C:" first, where it acts as a bare drive. In the
    // line above it follows "a" and is an ordinary element.
    EXPECT_EQ(path::join({"", "C:", "x"}), "C:x");
    // Two separators with nothing after them form no share and reduce to a single root.
    EXPECT_EQ(path::join({"\\\\", "x"}), "\\x");
    EXPECT_EQ(path::join({"//", "srv", "share"}), "\\srv\\share");
    EXPECT_EQ(path::join({"\\\\", ""}), "\\");
    EXPECT_EQ(path::join({"\\\\srv", "share"}), "\\\\srv\\share");
}

}  // namespace
