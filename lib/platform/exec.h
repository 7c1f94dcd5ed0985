// Which file a process start runs: the search rule for bare names, PATH and
// PATHEXT. Portable, so it is tested natively.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace platform::exec {

enum class FileKind { Missing, File, Folder };

// The current folder of each drive but the current one, by upper-case
// letter, as Windows keeps them in the environment ("=C:=C:\x"); a few at
// most, so a list.
using DriveDirs = std::vector<std::pair<char, std::string>>;

// The drive folders an environment ("NAME=value" entries) names.
DriveDirs driveDirs(const std::vector<std::string>& env);

struct Lookup {
    std::string currentDir;               // absolute, of the starting program
    std::optional<std::string> pathVar;   // PATH, when set
    std::optional<std::string> pathExt;   // PATHEXT, when set
    std::function<FileKind(const std::string&)> stat;
    DriveDirs drives;                     // of the starting program
};

// A path made absolute, cleaned, as Windows makes it: a relative path from
// currentDir, a rooted one on currentDir's volume, a drive-relative one
// ("C:x") from currentDir when it is on that drive, else from that drive's
// folder in drives, else from that drive's root.
std::string absolute(std::string_view p, const std::string& currentDir, const DriveDirs& drives = {});

// PATHEXT as a list: lower-cased, split at ";", empty entries dropped, a "."
// put before an entry that lacks one; .com .exe .bat .cmd when unset or empty.
std::vector<std::string> extensions(const std::optional<std::string>& pathExt);

// The names tried in one place: a name with an extension unchanged first,
// then the name with each extension appended.
std::vector<std::string> candidates(std::string_view name, const std::vector<std::string>& exts);

// The absolute path of the file to start, or an error naming the cause.
// A bare name is searched in the current folder, then along PATH; a path with
// a folder part or drive is tried where it stands, a relative one taken from
// the current folder.
Result<std::string> resolve(std::string_view path, const Lookup& lookup);

// Argument 0 for starting `found`, the absolute path resolve gave for
// `given`, in the absolute working folder `workDir`. A program reads its
// argument 0 from inside its working folder (the launcher takes the folder
// it names as its install folder, a bare name naming the working folder).
// The rule: the path as given is kept when its folder part, made absolute
// against workDir as resolve makes paths absolute, is exactly the folder of
// `found`; else argument 0 is `found`. So an absolute path is always kept;
// a bare name only when it was found in the working folder itself (as in
// the current folder when that is the working folder); a relative path only
// when, read from the working folder, it leads to the folder it was found
// in. The comparison is exact, case included: where it cannot tell, `found`
// is right anyway. drives are the child's: those of the environment it gets.
std::string argumentZero(std::string_view given, const std::string& found, const std::string& workDir,
                         const DriveDirs& drives = {});

// The rule argumentZero keeps the path as given by: whether `given`, read
// from the folder `from`, names the folder where `found` lies.
bool namesFoundFrom(std::string_view given, const std::string& found, const std::string& from,
                    const DriveDirs& drives = {});

// Whether Windows runs the file through cmd.exe (.bat, .cmd), judged by the
// name Windows opens: trailing dots and blanks dropped.
bool isBatchFile(std::string_view file);

// The command line that starts `file` with argument 0 alone. Argument 0 is
// quoted when it is empty or holds a blank, a tab or a character cmd.exe
// treats specially, for every program: argument 0 is read up to the closing
// quote, so a program reads it back the same, and a batch file, whose
// command line cmd.exe parses again, cannot be split into commands. No
// quoting protects a "%", a '"' or, with delayed expansion switched on, a
// "!" from cmd.exe (nor a '"' in any argument 0), so a batch file whose
// argument 0 or path holds one is refused.
Result<std::string> commandLine(std::string_view arg0, std::string_view file);

}  // namespace platform::exec
