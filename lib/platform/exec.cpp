#include "platform/exec.h"

#include "platform/path.h"

namespace platform::exec {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSep(char c) { return c == '\\' || c == '/'; }

// Whether the final element of a name has an extension: a dot after the last
// separator or drive colon.
bool hasExt(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const size_t lastSep = name.find_last_of(":\\/");
    return lastSep == std::string_view::npos || lastSep < dot;
}

// PATH split at ";" as Windows does: a ";" between double quotes does not
// split, the quotes themselves are removed, empty entries are dropped.
std::vector<std::string> splitPathList(std::string_view list) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : list) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first candidate at `place` that is a file, as an absolute cleaned path.
std::optional<std::string> findIn(const std::string& place, const std::vector<std::string>& names,
                                  const Lookup& lookup) {
    for (const std::string& name : names) {
        std::string full = path::join({place, name});
        if (lookup.stat && lookup.stat(full) == FileKind::File) return full;
    }
    return std::nullopt;
}

Error notFoundAlongPath(std::string_view name) {
    return Error::make("\"" + std::string(name) +
                       "\": executable file not found in the current folder or along PATH");
}

// The name Windows opens for a file name: trailing dots and blanks dropped.
std::string_view openedName(std::string_view file) {
    while (!file.empty() && (file.back() == '.' || file.back() == ' ')) file.remove_suffix(1);
    return file;
}

// The folder drives keep for a letter; null when none.
const std::string* driveDir(const DriveDirs& drives, char letter) {
    for (const auto& [l, dir] : drives)
        if (l == letter) return &dir;
    return nullptr;
}

}  // namespace

DriveDirs driveDirs(const std::vector<std::string>& env) {
    DriveDirs out;
    for (const std::string& e : env) {
        // "=C:=C:\x": a name of "=", a letter and a colon, then an absolute path.
        if (e.size() < 4 || e[0] != '=' || e[2] != ':' || e[3] != '=') continue;
        const char letter = upperAscii(e[1]);
        if (letter < 'A' || letter > 'Z') continue;
        const std::string_view value = std::string_view(e).substr(4);
        if (path::isAbs(value) && !driveDir(out, letter)) out.emplace_back(letter, path::clean(value));
    }
    return out;
}

std::string absolute(std::string_view p, const std::string& currentDir, const DriveDirs& drives) {
    if (path::isAbs(p)) return path::clean(p);
    const size_t curVol = path::volumeNameLen(currentDir);
    const size_t vol = path::volumeNameLen(p);
    if (vol == 0 && !p.empty() && isSep(p[0])) {
        // Rooted without a drive: the root of the current folder's volume.
        return path::clean(currentDir.substr(0, curVol) + std::string(p));
    }
    if (vol == 2) {
        // Drive-relative ("C:x"): the current folder when it is on that
        // drive, else the folder that drive was left in, else its root.
        const std::string_view rest = p.substr(2);
        const char letter = upperAscii(p[0]);
        if (curVol == 2 && upperAscii(currentDir[0]) == letter) return path::join({currentDir, rest});
        if (const std::string* dir = driveDir(drives, letter)) return path::join({*dir, rest});
        return path::clean(std::string(p.substr(0, 2)) + "\\" + std::string(rest));
    }
    return path::join({currentDir, p});
}

std::vector<std::string> extensions(const std::optional<std::string>& pathExt) {
    if (!pathExt || pathExt->empty()) return {".com", ".exe", ".bat", ".cmd"};
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (cur.empty()) return;
        if (cur[0] != '.') cur.insert(cur.begin(), '.');
        out.push_back(std::move(cur));
        cur.clear();
    };
    for (char c : *pathExt) {
        if (c == ';') {
            flush();
        } else {
            cur += lowerAscii(c);
        }
    }
    flush();
    return out;
}

std::vector<std::string> candidates(std::string_view name, const std::vector<std::string>& exts) {
    std::vector<std::string> out;
    if (hasExt(name)) out.emplace_back(name);
    for (const std::string& ext : exts) out.push_back(std::string(name) + ext);
    return out;
}

Result<std::string> resolve(std::string_view p, const Lookup& lookup) {
    if (p.empty()) return {{}, notFoundAlongPath("..")};
    const std::vector<std::string> exts = extensions(lookup.pathExt);

    if (!path::hasFolderPart(p)) {
        const std::vector<std::string> names = candidates(p, exts);
        if (auto found = findIn(lookup.currentDir, names, lookup)) return {*found, {}};
        if (lookup.pathVar) {
            for (const std::string& entry : splitPathList(*lookup.pathVar)) {
                const std::string place = absolute(entry, lookup.currentDir, lookup.drives);
                if (auto found = findIn(place, names, lookup)) return {*found, {}};
            }
        }
        return {{}, notFoundAlongPath(p)};
    }

    const std::string full = absolute(p, lookup.currentDir, lookup.drives);
    for (const std::string& candidate : candidates(full, exts)) {
        if (lookup.stat && lookup.stat(candidate) == FileKind::File) return {candidate, {}};
    }
    std::string text = std::string(p) + ": the file does not exist";
    if (full != p) text += " (looked for " + full + ")";
    return {{}, Error::make(text)};
}

bool namesFoundFrom(std::string_view given, const std::string& found, const std::string& from,
                    const DriveDirs& drives) {
    return absolute(path::dir(given), from, drives) == path::dir(found);
}

std::string argumentZero(std::string_view given, const std::string& found, const std::string& workDir,
                         const DriveDirs& drives) {
    return namesFoundFrom(given, found, workDir, drives) ? std::string(given) : found;
}

bool isBatchFile(std::string_view file) {
    file = openedName(file);
    if (!hasExt(file)) return false;
    std::string ext(file.substr(file.rfind('.')));
    for (char& c : ext) c = lowerAscii(c);
    return ext == ".bat" || ext == ".cmd";
}

Result<std::string> commandLine(std::string_view arg0, std::string_view file) {
    const bool batch = isBatchFile(file);
    auto refused = [&](std::string_view what) {
        return Error::make(std::string(file) + ": " + std::string(what));
    };
    if (batch && (arg0.find_first_of("%!\"") != std::string_view::npos ||
                  file.find_first_of("%!\"") != std::string_view::npos))
        return {{}, refused("a batch file whose path holds %, ! or \" is not started, as cmd.exe would read it as "
                            "more than a path")};
    if (arg0.find('"') != std::string_view::npos)
        return {{}, refused("argument 0 \"" + std::string(arg0) + "\" holds a double quote, which no command line "
                            "carries as argument 0")};
    // Blanks end argument 0; cmd.exe also splits commands, redirects,
    // groups, escapes, expands and takes switches at these.
    if (arg0.empty() || arg0.find_first_of(" \t&|<>()^%!,;=/@") != std::string_view::npos)
        return {"\"" + std::string(arg0) + "\"", {}};
    return {std::string(arg0), {}};
}

}  // namespace platform::exec
