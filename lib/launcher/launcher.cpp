// launcher: starts Tavrino.exe from the newest version folder of the install
// folder whose start succeeds, and exits without waiting for it.
#include "launcher/launcher.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/logger.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/semver.h"
#include "platform/sort.h"

namespace launcher {

namespace path = platform::path;
namespace semver = platform::semver;

int Versions::Len() const { return static_cast<int>(s.size()); }

void Versions::Swap(int i, int j) { std::swap(s[i], s[j]); }

// Strictly higher precedence sorts first.
bool Versions::Less(int i, int j) const { return semver::compare(s[i], s[j]) > 0; }

int main(platform::Os& os) {
    platform::Logger logger(os);

    // Only the path we were invoked by counts, never where our executable lies.
    std::vector<std::string> args = os.args();
    std::string arg0 = args.empty() ? std::string() : args[0];

    auto [absDir, err] = os.fullPath(path::dir(arg0));
    if (err) logger.fatal(err.text());
    std::string wd = path::clean(absDir);

    auto [files, listErr] = os.listDir(wd);
    if (listErr) logger.fatal(listErr.text());

    Versions dirs;
    for (const platform::DirEntry& file : files) {
        if (!file.isDir) continue;
        std::optional<semver::Version> version = semver::parse(file.name);
        if (!version) continue;
        dirs.s.push_back(std::move(*version));
    }
    platform::sort(dirs);

    for (const semver::Version& dir : dirs.s) {
        std::string name = semver::canonical(dir);
        platform::Command cmd;
        cmd.path = path::join({wd, name, "./Tavrino.exe"});
        cmd.dir = path::join({wd, name});
        if (platform::Error startErr = os.start(cmd)) {
            logger.print(startErr.text());
            continue;
        }
        return 0;
    }
    logger.fatal("Could not start.");
}

}  // namespace launcher

#ifndef TAVRINO_NO_ENTRY
int main() { return launcher::main(platform::system()); }
#endif
