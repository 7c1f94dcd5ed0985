// updater, the restarter: waits until the parent of a given application
// process has ended, then starts the launcher.
#include "updater/updater.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/logger.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"

namespace updater {

namespace path = platform::path;

constexpr std::chrono::milliseconds kPoll{2000};

int main(platform::Os& os) {
    platform::Logger logger(os);

    std::vector<std::string> args = os.args();
    std::string arg0 = args.empty() ? std::string() : args[0];

    // The log opens before the arguments are looked at, so a usage error
    // lands in it too.
    auto [f, fileErr] = os.openLogFile(path::join({path::dir(arg0), "./updater.log"}));
    if (fileErr)
        logger.printf("error opening log file: %s", fileErr.text().c_str());
    else
        logger.setOutput(*f);

    if (args.size() < 3) {
        logger.printf("Usage: %s <pid> <launcher_path>\n", arg0.c_str());
        os.exit(1);
    }
    std::optional<int32_t> parsedPid = platform::text::parseProcessId(args[1]);
    if (!parsedPid) {
        logger.printf("%s is not a valid number\n", args[1].c_str());
        os.exit(2);
    }
    int32_t pid = *parsedPid;
    const std::string& launcher_path = args[2];

    logger.print("Tavrino Corvanta is restarting. Do not close...");

    // The process waited for is held from the first lookup on and its end
    // taken from the handle, so that its id going to another process once it
    // has ended cannot keep us waiting. Without a handle, the lookup by id.
    std::unique_ptr<platform::Process> held;
    if (auto [process, err] = os.findProcess(pid); !err && process) {
        auto [parent, parentErr] = os.openProcess(process->parentPid);
        auto [child, childErr] = os.openProcess(pid);
        if (!parentErr && !childErr && platform::startedAfter(*parent, *child)) {
            // Not its parent: as if the process had no entry.
            held = std::move(child);
        } else {
            logger.printf("Watch for Tavrino.exe (%d) parent pid (%d) to close.", pid, process->parentPid);
            pid = process->parentPid;
            if (!parentErr) held = std::move(parent);
        }
    } else if (err) {
        // The list cannot be read, so the given process is waited for; a
        // process that the list does not show has ended, and its id opened
        // now could already be another's.
        if (auto [self, selfErr] = os.openProcess(pid); !selfErr) held = std::move(self);
    }

    auto ended = [&]() -> bool {
        if (held) {
            auto [done, waitErr] = held->hasEnded();
            if (!waitErr) return done;
            held.reset();  // a handle that cannot be waited on: the lookup by id takes over
        }
        // A list that cannot be read counts as the process still running.
        auto [process, err] = os.findProcess(pid);
        return !err && !process;
    };
    while (!ended()) {
        logger.printf("%d is still running. waiting...\n", pid);
        os.sleep(kPoll);
    }
    logger.printf("%d is now closed. restarting...\n", pid);

    platform::Command cmd;
    cmd.path = launcher_path;
    cmd.dir = path::join({launcher_path, "../"});
    if (platform::Error err = os.start(cmd)) logger.fatal(err.text());
    logger.print("Started.");

    // The program ends next: a log file that fails to close is let go with
    // the process, and there is nowhere left to tell of it.
    if (f) (void)f->close();
    return 0;
}

}  // namespace updater

#ifndef TAVRINO_NO_ENTRY
int main() { return updater::main(platform::system()); }
#endif
