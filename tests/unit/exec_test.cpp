/*
 * Tests the platform::exec helpers that find a program the way Windows does and prepare how to
 * start it, mostly as tables of inputs and wanted outputs. extensions and candidates turn an
 * extension list and a name into the names to try. resolve tries those names in the current folder
 * and then along PATH, through the Lookup's stat callback. absolute and driveDirs give
 * drive-relative paths the folder each drive was left in. argumentZero decides whether the child
 * may be given the path as typed, and commandLine quotes that argument or refuses it, while FakeFs
 * records every path asked so the resolve tests check both the result and the order of looking.
 */
#include "platform/exec.h"

#include <gtest/gtest.h>

#include "platform/text.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace exec = platform::exec;
using exec::FileKind;
using Strings = std::vector<std::string>;

namespace {

// An unset or empty list gives the four defaults. Any other text is split on ';', empty pieces are
// dropped, and each piece is lowercased and given a leading '.' if it lacks one. Blanks are not
// trimmed, and duplicates and order are kept, so "  " yields the single entry ".  " and
// ";;.EXE;com" yields ".exe" then ".com".
TEST(ExecExtensions, Table) {
    // This is also the order resolve tries them in, as PathUnset checks.
    const Strings defaults = {".com", ".exe", ".bat", ".cmd"};
    const std::vector<std::pair<std::optional<std::string>, Strings>> cases = {
        {std::nullopt, defaults},
        {std::string(), defaults},
        {std::string("  "), {".  "}},  // not empty: one odd entry, no defaults
        {std::string(";;.EXE;com"), {".exe", ".com"}},
        {std::string(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"),
         {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".msc"}},
        {std::string(".exe"), {".exe"}},
        {std::string("exe"), {".exe"}},
        {std::string(".Ps1;"), {".ps1"}},
        {std::string(";"), {}},
        {std::string(";;"), {}},
        {std::string("..x;.;EXE"), {"..x", ".", ".exe"}},
        {std::string(".exe;.exe"), {".exe", ".exe"}},
    };
    for (const auto& [in, want] : cases) {
        // The brackets make blank inputs visible in a failure message; an unset input prints as
        // "unset".
        EXPECT_EQ(exec::extensions(in), want) << (in ? "[" + *in + "]" : std::string("unset"));
    }
}

// A name whose last part holds a dot, even a leading or trailing one, is tried as given first and
// then with each extension appended; a name with no dot there only gets the appended forms. Dots
// in folder names don't count, so "C:\App.d\launcher" gives only the two appended forms, while
// "C:x.y" counts as having an extension. The existing extension is never compared with the list,
// so "launcher.exe" still yields "launcher.exe.exe".
TEST(ExecCandidates, Table) {
    const Strings exts = {".com", ".exe"};
    struct Case {
        std::string name;
        Strings want;
    };
    const std::vector<Case> cases = {
        {"launcher", {"launcher.com", "launcher.exe"}},
        {"launcher.exe", {"launcher.exe", "launcher.exe.com", "launcher.exe.exe"}},
        {"Tavrino.exe", {"Tavrino.exe", "Tavrino.exe.com", "Tavrino.exe.exe"}},
        {"launcher.", {"launcher.", "launcher..com", "launcher..exe"}},
        {".hidden", {".hidden", ".hidden.com", ".hidden.exe"}},
        {"C:\\App\\launcher", {"C:\\App\\launcher.com", "C:\\App\\launcher.exe"}},
        {"C:\\App.d\\launcher", {"C:\\App.d\\launcher.com", "C:\\App.d\\launcher.exe"}},
        {"C:/App.d/launcher", {"C:/App.d/launcher.com", "C:/App.d/launcher.exe"}},
        {"C:\\App\\2.4.1\\Tavrino.exe",
         {"C:\\App\\2.4.1\\Tavrino.exe", "C:\\App\\2.4.1\\Tavrino.exe.com", "C:\\App\\2.4.1\\Tavrino.exe.exe"}},
        {"C:x.y", {"C:x.y", "C:x.y.com", "C:x.y.exe"}},
    };
    for (const auto& c : cases) EXPECT_EQ(exec::candidates(c.name, exts), c.want) << c.name;

    // With no extensions, a name without a dot has nothing to try, and a name with one is tried
    // only as given.
    EXPECT_EQ(exec::candidates("launcher", {}), Strings{});
    EXPECT_EQ(exec::candidates("launcher.exe", {}), Strings{"launcher.exe"});
}

// An in-memory file system that records what was looked at.
struct FakeFs {
    // Keys are compared as exact strings, so a path spelt with '/' or in another letter case reads
    // as Missing; resolve must hand stat its normalized form to get a hit.
    std::map<std::string, FileKind> entries;
    // Every stat call, hit or miss, is recorded in the order made.
    Strings asked;

    // The current folder is fixed at C:\Work, and leaving pathVar or pathExt unset exercises the
    // defaults. The stat lambda captures this, so the FakeFs must outlive the Lookup, and files
    // added later are seen by a Lookup made earlier.
    exec::Lookup lookup(std::optional<std::string> pathVar = std::nullopt,
                        std::optional<std::string> pathExt = std::nullopt) {
        exec::Lookup l;
        l.currentDir = "C:\\Work";
        l.pathVar = std::move(pathVar);
        l.pathExt = std::move(pathExt);
        l.stat = [this](const std::string& p) {
            asked.push_back(p);
            auto it = entries.find(p);
            // Any path not added with file or folder reads as Missing.
            return it == entries.end() ? FileKind::Missing : it->second;
        };
        return l;
    }
    void file(const std::string& p) { entries[p] = FileKind::File; }
    void folder(const std::string& p) { entries[p] = FileKind::Folder; }
};

// resolve returns a value and an error. This helper fails the test on an error and hands back the
// value for comparison.
std::string found(std::string_view p, const exec::Lookup& l) {
    auto [value, err] = exec::resolve(p, l);
    EXPECT_FALSE(err) << p << ": " << err.text();
    return value;
}

// A failed resolve must leave the value empty. The error text is returned so tests can match it
// whole.
std::string failure(std::string_view p, const exec::Lookup& l) {
    auto [value, err] = exec::resolve(p, l);
    EXPECT_TRUE(err) << p << " resolved to " << value;
    EXPECT_EQ(value, "");
    return err.text();
}

// Both a name with its extension and a bare name take the current folder's copy over the one in
// the PATH folder.
TEST(ExecResolve, BareNameCurrentFolderFirst) {
    FakeFs fs;
    fs.file("C:\\Work\\launcher.exe");
    fs.file("C:\\Bin\\launcher.exe");
    EXPECT_EQ(found("launcher.exe", fs.lookup("C:\\Bin")), "C:\\Work\\launcher.exe");
    EXPECT_EQ(found("launcher", fs.lookup("C:\\Bin")), "C:\\Work\\launcher.exe");
}

TEST(ExecResolve, PlaceBeforeExtension) {
    // The current folder wins with a later extension over a PATH folder with an earlier one.
    FakeFs fs;
    fs.file("C:\\Work\\launcher.exe");
    fs.file("C:\\Bin\\launcher.com");
    EXPECT_EQ(found("launcher", fs.lookup("C:\\Bin")), "C:\\Work\\launcher.exe");
}

TEST(ExecResolve, ExtensionOrderWithinAPlace) {
    FakeFs fs;
    fs.file("C:\\Work\\x.exe");
    fs.file("C:\\Work\\x.com");
    // With the default list, .com comes before .exe; the reordered list on the next line picks
    // x.exe instead.
    EXPECT_EQ(found("x", fs.lookup()), "C:\\Work\\x.com");
    EXPECT_EQ(found("x", fs.lookup(std::nullopt, ".EXE;.COM")), "C:\\Work\\x.exe");
}

TEST(ExecResolve, PathOrder) {
    FakeFs fs;
    fs.file("C:\\A\\x.exe");
    fs.file("C:\\B\\x.exe");
    EXPECT_EQ(found("x.exe", fs.lookup("C:\\A;C:\\B")), "C:\\A\\x.exe");
    EXPECT_EQ(found("x.exe", fs.lookup("C:\\B;C:\\A")), "C:\\B\\x.exe");
    // C:\Missing holds nothing and is passed over rather than ending the search.
    EXPECT_EQ(found("x", fs.lookup("C:\\Missing;C:\\B;C:\\A")), "C:\\B\\x.exe");
}

TEST(ExecResolve, OrderOfLooking) {
    FakeFs fs;
    // The empty entry between the semicolons adds no place to look, and the trailing backslash of
    // "C:\B\" is not doubled, so six paths are asked: two extensions in each of three places. "x"
    // has no dot, so it is never asked as bare "x".
    auto [value, err] = exec::resolve("x", fs.lookup("C:\\A;;C:\\B\\", ".exe;.com"));
    EXPECT_TRUE(err);
    EXPECT_EQ(fs.asked, (Strings{"C:\\Work\\x.exe", "C:\\Work\\x.com", "C:\\A\\x.exe", "C:\\A\\x.com",
                                 "C:\\B\\x.exe", "C:\\B\\x.com"}));

    FakeFs fs2;
    // A name with a dot is asked as given before each appended extension, in every place.
    auto r2 = exec::resolve("x.exe", fs2.lookup("C:\\A", ".com"));
    EXPECT_TRUE(r2.err);
    EXPECT_EQ(fs2.asked, (Strings{"C:\\Work\\x.exe", "C:\\Work\\x.exe.com", "C:\\A\\x.exe", "C:\\A\\x.exe.com"}));
}

TEST(ExecResolve, PathEntries) {
    FakeFs fs;
    fs.file("C:\\Program Files\\App\\x.exe");
    fs.file("C:\\Work\\bin\\y.exe");
    fs.file("C:\\Semi;colon\\z.exe");
    fs.file("C:\\Tools\\w.exe");
    // Quotes are removed and protect the ';' inside "C:\Semi;colon". The relative "bin" is taken
    // from the current folder, "C:/Tools/" is read as C:\Tools, and the empty entries are skipped.
    const std::string pathVar = ";\"C:\\Program Files\\App\";bin;;\"C:\\Semi;colon\";C:/Tools/";
    EXPECT_EQ(found("x", fs.lookup(pathVar)), "C:\\Program Files\\App\\x.exe");
    EXPECT_EQ(found("y", fs.lookup(pathVar)), "C:\\Work\\bin\\y.exe");  // relative entry from the current folder
    EXPECT_EQ(found("z", fs.lookup(pathVar)), "C:\\Semi;colon\\z.exe");
    EXPECT_EQ(found("w", fs.lookup(pathVar)), "C:\\Tools\\w.exe");
    // An empty quoted entry is skipped too, so the search reaches the next entry.
    EXPECT_EQ(found("x", fs.lookup("\"\";C:\\Program Files\\App")), "C:\\Program Files\\App\\x.exe");
}

// Only FileKind::File matches; a folder with the wanted name is passed over and the search goes
// on.
TEST(ExecResolve, FolderIsSkipped) {
    FakeFs fs;
    fs.folder("C:\\Work\\launcher.exe");
    fs.file("C:\\Bin\\launcher.exe");
    EXPECT_EQ(found("launcher.exe", fs.lookup("C:\\Bin")), "C:\\Bin\\launcher.exe");

    fs.folder("C:\\App\\2.4.1\\Tavrino.exe");
    // With only a folder at the given path, the plain not-found text is given. Once the
    // appended-extension file exists, in the next step, that file is found.
    EXPECT_EQ(failure("C:\\App\\2.4.1\\Tavrino.exe", fs.lookup()),
              "C:\\App\\2.4.1\\Tavrino.exe: the file does not exist");
    fs.file("C:\\App\\2.4.1\\Tavrino.exe.exe");
    EXPECT_EQ(found("C:\\App\\2.4.1\\Tavrino.exe", fs.lookup()), "C:\\App\\2.4.1\\Tavrino.exe.exe");
}

// The path as given is tried first, so Tavrino.exe.exe is found only while Tavrino.exe is missing;
// once both exist, the exact name wins.
TEST(ExecResolve, ExtensionAppendedWhenTheFileIsMissing) {
    FakeFs fs;
    fs.file("C:\\App\\2.4.1\\Tavrino.exe.exe");
    EXPECT_EQ(found("C:\\App\\2.4.1\\Tavrino.exe", fs.lookup()), "C:\\App\\2.4.1\\Tavrino.exe.exe");
    fs.file("C:\\App\\2.4.1\\Tavrino.exe");
    EXPECT_EQ(found("C:\\App\\2.4.1\\Tavrino.exe", fs.lookup()), "C:\\App\\2.4.1\\Tavrino.exe");
}

// A name with no dot is never tried as given, so the extensionless C:\App\launcher is never found.
// The two error forms differ: a path with a folder part is named bare with "the file does not
// exist", while a bare name is quoted with the PATH text.
TEST(ExecResolve, NameWithoutExtensionOnlyWithExtensions) {
    FakeFs fs;
    fs.file("C:\\App\\launcher");
    EXPECT_EQ(failure("C:\\App\\launcher", fs.lookup()), "C:\\App\\launcher: the file does not exist");
    EXPECT_EQ(failure("launcher", fs.lookup("C:\\App")),
              "\"launcher\": executable file not found in the current folder or along PATH");
    fs.file("C:\\App\\launcher.exe");
    EXPECT_EQ(found("C:\\App\\launcher", fs.lookup()), "C:\\App\\launcher.exe");
    EXPECT_EQ(found("launcher", fs.lookup("C:\\App")), "C:\\App\\launcher.exe");
}

// A path with a folder part is made absolute from C:\Work. '/' becomes '\', "." and ".." are
// removed, and a leading '\' takes the current drive. "C:" or "c:" with no slash names the current
// folder, another drive with no known folder names its root, and a UNC path is kept.
TEST(ExecResolve, PathWithFolderPart) {
    FakeFs fs;
    fs.file("C:\\App\\launcher.exe");
    fs.file("C:\\Work\\launcher.exe");
    fs.file("C:\\Work\\sub\\launcher.exe");
    fs.file("C:\\bin\\launcher.exe");
    fs.file("D:\\launcher.exe");
    fs.file("\\\\srv\\share\\launcher.exe");
    EXPECT_EQ(found("C:\\App\\launcher.exe", fs.lookup()), "C:\\App\\launcher.exe");
    EXPECT_EQ(found("C:/App/launcher.exe", fs.lookup()), "C:\\App\\launcher.exe");
    EXPECT_EQ(found("C:\\App\\.\\x\\..\\launcher", fs.lookup()), "C:\\App\\launcher.exe");
    EXPECT_EQ(found("sub\\launcher.exe", fs.lookup()), "C:\\Work\\sub\\launcher.exe");
    EXPECT_EQ(found(".\\launcher.exe", fs.lookup()), "C:\\Work\\launcher.exe");
    EXPECT_EQ(found("./launcher", fs.lookup()), "C:\\Work\\launcher.exe");
    EXPECT_EQ(found("..\\bin\\launcher.exe", fs.lookup()), "C:\\bin\\launcher.exe");
    EXPECT_EQ(found("\\App\\launcher.exe", fs.lookup()), "C:\\App\\launcher.exe");
    EXPECT_EQ(found("C:launcher.exe", fs.lookup()), "C:\\Work\\launcher.exe");
    EXPECT_EQ(found("c:launcher.exe", fs.lookup()), "C:\\Work\\launcher.exe");
    EXPECT_EQ(found("D:launcher.exe", fs.lookup()), "D:\\launcher.exe");
    EXPECT_EQ(found("\\\\srv\\share\\launcher", fs.lookup()), "\\\\srv\\share\\launcher.exe");
    // A path with a folder part is not searched along PATH.
    EXPECT_EQ(failure("sub\\x.exe", fs.lookup("C:\\Work\\sub")),
              "sub\\x.exe: the file does not exist (looked for C:\\Work\\sub\\x.exe)");
}

// The "(looked for ...)" tail appears only when the absolute path asked differs in text from the
// name given, as with '/' or a relative path.
TEST(ExecResolve, ErrorTexts) {
    FakeFs fs;
    EXPECT_EQ(failure("launcher.exe", fs.lookup("C:\\Bin")),
              "\"launcher.exe\": executable file not found in the current folder or along PATH");
    EXPECT_EQ(failure("launcher.exe", fs.lookup()),
              "\"launcher.exe\": executable file not found in the current folder or along PATH");
    EXPECT_EQ(failure("C:\\App\\launcher.exe", fs.lookup()), "C:\\App\\launcher.exe: the file does not exist");
    EXPECT_EQ(failure("C:/App/launcher.exe", fs.lookup()),
              "C:/App/launcher.exe: the file does not exist (looked for C:\\App\\launcher.exe)");
    EXPECT_EQ(failure("sub\\launcher.exe", fs.lookup()),
              "sub\\launcher.exe: the file does not exist (looked for C:\\Work\\sub\\launcher.exe)");
}

// An empty name is refused with the bare-name text quoting "..", and is not resolved to the
// C:\Work\...exe file that exists.
TEST(ExecResolve, EmptyPathNamesDotDot) {
    FakeFs fs;
    fs.file("C:\\Work\\...exe");  // what a search for ".." would find
    EXPECT_EQ(failure("", fs.lookup("C:\\Work")),
              "\"..\": executable file not found in the current folder or along PATH");
}

// With PATH unset, only the current folder is searched, with the four default extensions in their
// order, so C:\Bin\x.exe is never asked.
TEST(ExecResolve, PathUnset) {
    FakeFs fs;
    fs.file("C:\\Bin\\x.exe");
    EXPECT_TRUE(exec::resolve("x", fs.lookup()).err);
    EXPECT_EQ(fs.asked, (Strings{"C:\\Work\\x.com", "C:\\Work\\x.exe", "C:\\Work\\x.bat", "C:\\Work\\x.cmd"}));
}

// ";;" counts as set, so it yields an empty list rather than the defaults. "x.exe" is still found
// as given, while "x" has nothing to try.
TEST(ExecResolve, EmptyExtensionListFindsOnlyNamesWithExtension) {
    FakeFs fs;
    fs.file("C:\\Work\\x.exe");
    EXPECT_EQ(found("x.exe", fs.lookup(std::nullopt, ";;")), "C:\\Work\\x.exe");
    EXPECT_TRUE(exec::resolve("x", fs.lookup(std::nullopt, ";;")).err);
}

// argumentZero returns the given text when the child, started in workDir, would read it as the
// found file, and the found path otherwise. Folders are compared as spelt, so C:\work and C:\Work
// differ. Every absolute case here is kept, even without its extension or with '/'. A relative one
// is kept when joining it to workDir leads to the found file: for example, "..\bin\launcher.exe"
// from C:\Other gives C:\bin\launcher.exe. A bare name is kept only when the file sits in workDir.
TEST(ExecArgumentZero, KeepsThePathAsGivenOnlyWhereTheChildReadsItAsTheFileFound) {
    struct Case {
        std::string given, found, workDir, want;  // want "" for the file found
    };
    const std::vector<Case> cases = {
        // Absolute: the same from anywhere.
        {"C:\\App\\launcher.exe", "C:\\App\\launcher.exe", "C:\\App", "C:\\App\\launcher.exe"},
        {"C:\\App\\launcher", "C:\\App\\launcher.exe", "C:\\App", "C:\\App\\launcher"},
        {"C:/App/launcher.exe", "C:\\App\\launcher.exe", "C:\\App", "C:/App/launcher.exe"},
        {"C:\\App\\x\\..\\launcher.exe", "C:\\App\\launcher.exe", "C:\\Elsewhere", "C:\\App\\x\\..\\launcher.exe"},
        {"\\\\srv\\share\\launcher", "\\\\srv\\share\\launcher.exe", "C:\\Work", "\\\\srv\\share\\launcher"},
        // Relative, started in the launcher's folder: read from there it
        // names sub\sub.
        {"sub\\launcher.exe", "C:\\Work\\sub\\launcher.exe", "C:\\Work\\sub", ""},
        {"sub\\launcher", "C:\\Work\\sub\\launcher.exe", "C:\\Work\\sub", ""},
        {".\\launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work\\sub", ""},
        {"..\\bin\\launcher.exe", "C:\\bin\\launcher.exe", "C:\\Work\\x\\y", ""},
        // Relative, started where it was resolved, or where it leads the same way.
        {"sub\\launcher.exe", "C:\\Work\\sub\\launcher.exe", "C:\\Work", "sub\\launcher.exe"},
        {".\\launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work", ".\\launcher.exe"},
        {"sub\\..\\launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work", "sub\\..\\launcher.exe"},
        {"..\\bin\\launcher.exe", "C:\\bin\\launcher.exe", "C:\\Other", "..\\bin\\launcher.exe"},
        // Bare names: a bare name reads as the working folder.
        {"launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work", "launcher.exe"},
        {"launcher", "C:\\Work\\launcher.exe", "C:\\Work", "launcher"},
        {"launcher", "C:\\Bin\\launcher.exe", "C:\\Work", ""},        // found along PATH
        {"launcher", "C:\\Bin\\launcher.exe", "C:\\Bin", "launcher"},  // along PATH, in the working folder
        {"launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work\\sub", ""},
        // Rooted and drive-relative: from the working folder's drive.
        {"\\App\\launcher.exe", "C:\\App\\launcher.exe", "C:\\Other", "\\App\\launcher.exe"},
        {"\\App\\launcher.exe", "C:\\App\\launcher.exe", "D:\\Work", ""},
        {"C:launcher.exe", "C:\\Work\\launcher.exe", "C:\\Work", "C:launcher.exe"},
        {"C:launcher.exe", "C:\\Work\\launcher.exe", "C:\\Other", ""},
        // Spelt differently: not known to be the same folder.
        {"launcher.exe", "C:\\Work\\launcher.exe", "C:\\work", ""},
    };
    for (const Case& c : cases) {
        const std::string want = c.want.empty() ? c.found : c.want;
        const std::string got = exec::argumentZero(c.given, c.found, c.workDir);
        // The next check requires a stable result: fed back as the given text, it must come back
        // unchanged.
        EXPECT_EQ(got, want) << c.given << " in " << c.workDir;
        // What it gives is read as the file found from the working folder.
        EXPECT_EQ(exec::argumentZero(got, c.found, c.workDir), got) << c.given << " in " << c.workDir;
    }
}

// Only "=X:=value" entries with a letter drive and a non-empty absolute value are kept. The letter
// is uppercased, '/' becomes '\' and a trailing separator is dropped, so "=d:=D:/Data/" gives D
// mapped to D:\Data. Other variables, "=ExitCode", a digit drive, a relative or empty value and an
// entry with no value are skipped, and for a repeated drive the first entry wins.
TEST(ExecDriveDirs, FromTheEnvironment) {
    const Strings env = {"=C:=C:\\Users\\me", "=d:=D:/Data/", "PATH=C:\\Windows", "=E:=relative",
                         "=ExitCode=00000000", "=F:=", "=1:=C:\\x", "=G:=G:\\first", "=G:=G:\\second", "=H:"};
    EXPECT_EQ(exec::driveDirs(env),
              (exec::DriveDirs{{'C', "C:\\Users\\me"}, {'D', "D:\\Data"}, {'G', "G:\\first"}}));
    EXPECT_TRUE(exec::driveDirs({}).empty());
}

// For the current folder's own drive, the current folder is used even though the map names
// C:\Elsewhere. Another drive uses its map entry, else its root, and "d:..\x" climbs from D:\Data
// to D:\x. With a UNC current folder, "C:" matches no current drive and takes C:\Elsewhere from
// the map.
TEST(ExecAbsolute, DriveRelativeFormsUseThatDrivesFolder) {
    const exec::DriveDirs drives = {{'D', "D:\\Data"}, {'C', "C:\\Elsewhere"}};
    const struct {
        std::string path, currentDir, want;
    } cases[] = {
        // The current folder's own drive: the current folder, whatever the environment says.
        {"C:launcher.exe", "C:\\Work", "C:\\Work\\launcher.exe"},
        {"c:sub\\..\\x", "C:\\Work", "C:\\Work\\x"},
        {"C:", "C:\\Work", "C:\\Work"},
        // Another drive: the folder it was left in, else its root.
        {"D:launcher.exe", "C:\\Work", "D:\\Data\\launcher.exe"},
        {"d:..\\x", "C:\\Work", "D:\\x"},
        {"D:.", "C:\\Work", "D:\\Data"},
        {"E:launcher.exe", "C:\\Work", "E:\\launcher.exe"},
        {"C:launcher.exe", "\\\\srv\\share\\dir", "C:\\Elsewhere\\launcher.exe"},
        // Other forms ignore the drives.
        {"\\x\\launcher.exe", "D:\\Work", "D:\\x\\launcher.exe"},
        {"sub\\launcher.exe", "E:\\Work", "E:\\Work\\sub\\launcher.exe"},
        {"D:\\launcher.exe", "C:\\Work", "D:\\launcher.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(exec::absolute(c.path, c.currentDir, drives), c.want) << c.path;
}

TEST(ExecResolve, DriveRelativePathFromThatDrivesFolder) {
    FakeFs fs;
    fs.file("D:\\Data\\launcher.exe");
    fs.file("D:\\launcher.exe");
    fs.file("D:\\Data\\bin\\x.exe");
    // l.drives sets the folder "D:" stands for, both for the name and for the "D:bin" PATH entry;
    // once cleared, "D:" falls back to the root.
    exec::Lookup l = fs.lookup("D:bin");
    l.drives = {{'D', "D:\\Data"}};
    EXPECT_EQ(found("D:launcher.exe", l), "D:\\Data\\launcher.exe");
    EXPECT_EQ(found("D:launcher", l), "D:\\Data\\launcher.exe");
    EXPECT_EQ(found("x", l), "D:\\Data\\bin\\x.exe");  // a drive-relative PATH entry
    l.drives.clear();
    EXPECT_EQ(found("D:launcher.exe", l), "D:\\launcher.exe");
}

// namesFoundFrom is the test argumentZero applies: whether the given text, read from workDir with
// those drives, names the found file. The working folder's own drive overrides the map, so from
// D:\Other, "D:" names D:\Other and the full path is given instead.
TEST(ExecArgumentZero, DriveRelativePathReadFromTheChildsFolderAndDrives) {
    const exec::DriveDirs drives = {{'D', "D:\\Data"}};
    // From C:\Work, "D:launcher.exe" names D:\Data: kept.
    EXPECT_EQ(exec::argumentZero("D:launcher.exe", "D:\\Data\\launcher.exe", "C:\\Work", drives), "D:launcher.exe");
    EXPECT_TRUE(exec::namesFoundFrom("D:launcher.exe", "D:\\Data\\launcher.exe", "C:\\Work", drives));
    // Started in D:\Other, the child reads "D:" as D:\Other.
    EXPECT_EQ(exec::argumentZero("D:launcher.exe", "D:\\Data\\launcher.exe", "D:\\Other", drives),
              "D:\\Data\\launcher.exe");
    // Without the drive's folder, "D:" is its root.
    EXPECT_EQ(exec::argumentZero("D:launcher.exe", "D:\\Data\\launcher.exe", "C:\\Work"),
              "D:\\Data\\launcher.exe");
    // A bare name reads only as workDir's copy, so one found along PATH in C:\Bin fails this test.
    EXPECT_FALSE(exec::namesFoundFrom("launcher", "C:\\Bin\\launcher.exe", "C:\\Work", drives));
    EXPECT_TRUE(exec::namesFoundFrom("launcher", "C:\\Work\\launcher.exe", "C:\\Work", drives));
}

// resolve runs from C:\Work with PATH C:\Bin, then argumentZero judges against the child's working
// folder. "launcher" is found in C:\Bin, not in its working folder C:\Work, so the full path is
// passed.
TEST(ExecArgumentZero, FollowsTheSearch) {
    // The restarter's and the watchdog's start: the launcher's path, working
    // folder its folder, from the current folder C:\Work.
    FakeFs fs;
    fs.file("C:\\Work\\sub\\launcher.exe");
    fs.file("C:\\Bin\\launcher.exe");
    fs.file("C:\\App\\launcher.exe");
    const struct {
        std::string given, workDir, want;
    } cases[] = {
        {"sub\\launcher.exe", "C:\\Work\\sub", "C:\\Work\\sub\\launcher.exe"},
        {"launcher", "C:\\Work", "C:\\Bin\\launcher.exe"},
        {"C:\\App\\launcher", "C:\\App", "C:\\App\\launcher"},
    };
    for (const auto& c : cases) {
        const std::string exe = found(c.given, fs.lookup("C:\\Bin"));
        EXPECT_EQ(exec::argumentZero(c.given, exe, c.workDir), c.want) << c.given;
    }
}

// Trailing dots and blanks are dropped from the last part before its extension is compared with
// .bat and .cmd, ignoring case. A blank inside, as in "launcher. bat", stops the match, a dot in a
// folder name doesn't count, and "bat." has no extension. ".bat" alone counts, while "..." and ""
// are not batch files.
TEST(ExecIsBatchFile, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"C:\\App\\1.0.0\\Tavrino.exe.bat", true},
        {"C:\\App\\1.0.0\\Tavrino.exe.cmd", true},
        {"C:\\App\\x.BAT", true},
        {"C:\\App\\x.Cmd", true},
        {"x.bat", true},
        {"C:\\App\\Tavrino.exe", false},
        {"C:\\App\\x.bat.exe", false},
        {"C:\\App\\x.batch", false},
        {"C:\\App.bat\\x", false},
        {"C:\\App\\bat", false},
        {"C:\\App\\.bat", true},
        // Windows opens the name without its trailing dots and blanks.
        {"C:\\App\\launcher.bat.", true},
        {"C:\\App\\launcher.cmd ", true},
        {"C:\\App\\launcher.BAT. .. ", true},
        {"C:\\App\\launcher.exe.", false},
        {"C:\\App\\launcher. bat", false},
        {"C:\\App\\bat.", false},
        {"...", false},
        {"", false},
    };
    for (const auto& [file, batch] : cases) EXPECT_EQ(exec::isBatchFile(file), batch) << "[" << file << "]";
}

// commandLine returns arg0 unchanged unless it is empty or holds a blank, a tab or a character
// cmd.exe acts on; then it is wrapped in quotes. Bytes above ASCII, as in the last case, are left
// bare. arg0, not the file, decides the text, so a .bat file started as Tavrino.exe is written as
// Tavrino.exe.
TEST(ExecCommandLine, QuotesArgumentZeroWhereABlankOrCmdWouldActOnIt) {
    struct Case {
        std::string arg0;
        std::string file;
        std::string line;
    };
    const std::string exe = "C:\\App\\1.0.0\\Tavrino.exe";
    const std::string bat = "C:\\App\\1.0.0\\Tavrino.exe.bat";
    std::vector<Case> cases = {
        {exe, exe, exe},
        {"launcher", "C:\\Work\\launcher.exe", "launcher"},
        {"sub\\launcher.exe", "C:\\Work\\sub\\launcher.exe", "sub\\launcher.exe"},
        {"", exe, "\"\""},
        {"C:\\My Apps\\Tavrino.exe", "C:\\My Apps\\Tavrino.exe", "\"C:\\My Apps\\Tavrino.exe\""},
        {"C:\\App\\1.0.0\\Tavrino.exe", bat, "C:\\App\\1.0.0\\Tavrino.exe"},
        {"C:\\App 2\\x.cmd", "C:\\App 2\\x.cmd", "\"C:\\App 2\\x.cmd\""},
        {"C:\\App\\x.exe", "C:\\App\\x.exe", "C:\\App\\x.exe"},
        {"C:\\caf\xc3\xa9\\x.bat", "C:\\caf\xc3\xa9\\x.bat", "C:\\caf\xc3\xa9\\x.bat"},
    };
    // Each character cmd.exe acts on, for a batch file and for a program
    // alike (a "%" and a "!" only for a program: see the refusals).
    for (const char c : std::string("\t&|<>()^,;=/@")) {
        // Each special character goes into a folder name and is tried once with a batch file and
        // once with a program; both must come out quoted.
        const std::string dir = std::string("C:\\a") + c + "b\\1.0.0\\";
        cases.push_back({dir + "Tavrino.exe", dir + "Tavrino.exe.bat", "\"" + dir + "Tavrino.exe\""});
        cases.push_back({dir + "Tavrino.exe", dir + "Tavrino.exe", "\"" + dir + "Tavrino.exe\""});
    }
    // For a program, '%' and '!' are quoted too; for a batch file they are refused, as the next
    // test shows.
    cases.push_back({"C:\\100%\\Tavrino.exe", "C:\\100%\\Tavrino.exe", "\"C:\\100%\\Tavrino.exe\""});
    cases.push_back({"C:\\Hi!\\Tavrino.exe", "C:\\Hi!\\Tavrino.exe", "\"C:\\Hi!\\Tavrino.exe\""});
    for (const Case& c : cases) {
        auto [line, err] = exec::commandLine(c.arg0, c.file);
        ASSERT_FALSE(err) << c.arg0 << ": " << err.text();
        EXPECT_EQ(line, c.line) << c.arg0 << " for " << c.file;
        // The program reads its argument 0 back unchanged.
        EXPECT_EQ(platform::text::splitCommandLine(line), Strings{c.arg0}) << line;
    }
}

// A batch file whose path holds '%', '!' or '"' is refused, even where the name ends in dots or
// blanks. Any arg0 holding '"' is refused, whatever the file. No line is returned, and the error
// names the file first.
TEST(ExecCommandLine, RefusesWhatNoQuotingMakesSafe) {
    struct Case {
        std::string arg0;
        std::string file;
    };
    const std::vector<Case> cases = {
        // cmd.exe expands %NAME% inside quotes too, and a quote ends them.
        {"C:\\100%\\1.0.0\\Tavrino.exe", "C:\\100%\\1.0.0\\Tavrino.exe.bat"},
        {"C:\\a%PATH%b\\x.cmd", "C:\\a%PATH%b\\x.cmd"},
        {"x.bat", "C:\\100%\\x.bat"},
        {"C:\\a\"b\\x.bat", "C:\\a\"b\\x.bat"},
        {"x.CMD", "C:\\a\"b\\x.CMD"},
        // With delayed expansion switched on, cmd.exe expands !NAME! inside
        // quotes too.
        {"C:\\Hi!\\1.0.0\\Tavrino.exe", "C:\\Hi!\\1.0.0\\Tavrino.exe.bat"},
        {"x.cmd", "C:\\a!PATH!b\\x.cmd"},
        {"C:\\a!b\\x.bat", "C:\\a!b\\x.bat"},
        // The same, where the name ends in dots or blanks Windows drops.
        {"C:\\100%\\launcher.bat.", "C:\\100%\\launcher.bat."},
        {"C:\\Hi!\\launcher.cmd ", "C:\\Hi!\\launcher.cmd "},
        // Argument 0 is read up to the closing quote: a quote in it cannot
        // be written, whatever the program.
        {"C:\\a\"b\\x.exe", "C:\\a\"b\\x.exe"},
        {"C:\\a \"b\\x.exe", "C:\\a \"b\\x.exe"},
    };
    for (const Case& c : cases) {
        auto [line, err] = exec::commandLine(c.arg0, c.file);
        ASSERT_TRUE(err) << c.arg0 << " gave " << line;
        EXPECT_EQ(line, "");
        // rfind from position 0 is a prefix test: it yields 0 only if the text starts with the
        // file and ": ".
        EXPECT_EQ(err.text().rfind(c.file + ": ", 0), 0u) << err.text();
    }
    // The full refusal text is matched once here; the table above checks only its prefix.
    auto [line, err] = exec::commandLine("C:\\100%\\x.bat", "C:\\100%\\x.bat");
    EXPECT_EQ(err.text(),
              "C:\\100%\\x.bat: a batch file whose path holds %, ! or \" is not started, as cmd.exe would read it as "
              "more than a path");
}

}  // namespace
