// Which file a process start runs: the search rule for bare names, PATH and
// PATHEXT. Portable, so it is tested natively.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace platform::exec {

enum class FileKind { Missing, File, Folder };

struct Lookup {
    std::string currentDir;               // absolute, of the starting program
    std::optional<std::string> pathVar;   // PATH, when set
    std::optional<std::string> pathExt;   // PATHEXT, when set
    std::function<FileKind(const std::string&)> stat;
};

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

// Whether Windows runs the file through cmd.exe (.bat, .cmd).
bool isBatchFile(std::string_view file);

// The command line that starts `file` with argument 0 alone. Argument 0 is
// quoted when it is empty or holds a blank, a tab or a character cmd.exe
// treats specially, for every program: argument 0 is read up to the closing
// quote, so a program reads it back the same, and a batch file, whose
// command line cmd.exe parses again, cannot be split into commands. No
// quoting protects a "%" or a '"' from cmd.exe (nor a '"' in any argument
// 0), so a batch file whose argument 0 or path holds one is refused.
Result<std::string> commandLine(std::string_view arg0, std::string_view file);

}  // namespace platform::exec
