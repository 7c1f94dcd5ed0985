// durnel, the watchdog: waits for a renderer of the application and its
// browser, and after an abnormal end clears away what is left of the
// application, starts it again through the launcher and waits for the init
// marker to confirm the restart.
#include "durnel/durnel.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/logger.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"

namespace durnel {

namespace path = platform::path;
using platform::EventType;
using platform::Logger;
using platform::Os;
using platform::Process;
using platform::WallTime;
using platform::text::boolText;
using platform::text::format;

constexpr const char* kEventSource = "TavrinoCorvanta";
constexpr const char* kAppExe = "Tavrino.exe";
constexpr std::chrono::milliseconds kPoll{2000};
constexpr int kTries = 5;
constexpr int kPasses = 5;
constexpr int kChecks = 5;

namespace {

// The application by its executable name: exactly "Tavrino.exe", letter case
// included, nothing trimmed.
bool isApplication(const std::string& exeName) { return exeName == kAppExe; }

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The executable name of an opened process: from its handle, else from the
// process list, where its id stays its own while the handle is open; "" when
// neither tells.
std::string exeName(Os& os, Process& process) {
    if (auto [image, err] = process.imageName(); !err) return image;
    if (auto [entry, err] = os.findProcess(process.pid()); !err && entry) return entry->exeName;
    return {};
}

}  // namespace

// The running Tavrino.exe processes, opened; empty when none runs or the
// process list cannot be read.
ProcessList getTavrinoProcesses(Os& os, Logger& logger) {
    ProcessList tavrinoProcesses;
    auto [processes, err] = os.processes();
    if (err) {
        logger.printf("error fetching processes: %s\n", err.text().c_str());
        return tavrinoProcesses;
    }
    for (const platform::ProcessEntry& entry : processes) {
        if (!isApplication(entry.exeName)) continue;
        logger.printf("found %s(%d) parent(%d)\n", entry.exeName.c_str(), entry.pid, entry.parentPid);
        auto [processRef, openErr] = os.openProcess(entry.pid);
        if (openErr) {
            logger.printf("error fetching process (%d): %s\n", entry.pid, openErr.text().c_str());
            continue;
        }
        // The id may have gone to another program since the snapshot; such a
        // process is not ours to kill.
        if (auto [image, imageErr] = processRef->imageName(); !imageErr && !equalsIgnoreCase(image, kAppExe)) {
            logger.printf("error fetching process (%d): the id now belongs to %s\n", entry.pid, image.c_str());
            continue;
        }
        tavrinoProcesses.push_back(std::move(processRef));
    }
    return tavrinoProcesses;
}

void killProcesses(Logger& logger, ProcessList& processes) {
    for (auto& process : processes) {
        if (platform::Error err = process->kill())
            logger.printf("error killing process (%d): %s", process->pid(), err.text().c_str());
        else
            logger.printf("process (%d) killed\n", process->pid());
    }
}

// Whether the init marker in dirPath was modified after timeReference.
bool hasProcessInitialised(Os& os, Logger& logger, const std::string& dirPath, WallTime timeReference) {
    auto [modified, err] = os.modTime(path::join({dirPath, "./init"}));
    if (err) {
        logger.print(err.text());
        return false;
    }
    return platform::isAfter(modified, timeReference);
}

// The install folder: launcherPath's folder, except where launcherPath,
// read from our current folder, names another place than the file a start
// of it runs (a bare name found along PATH). Then it is the folder of that
// file: the launcher looks for versions there, and there the restarted
// application touches the marker. A launcher that is found nowhere keeps
// the folder as named; its start fails and says why.
std::string installFolder(Os& os, const std::string& launcherPath) {
    const std::string named = path::join({launcherPath, "../"});
    const platform::exec::Lookup lookup = os.executableLookup();
    auto [found, err] = platform::exec::resolve(launcherPath, lookup);
    if (err || platform::exec::namesFoundFrom(launcherPath, found, lookup.currentDir, lookup.drives)) return named;
    return path::dir(found);
}

void restart(Os& os, Logger& logger, const std::string& launcherPath, WallTime timeStarted) {
    const std::string installDir = installFolder(os, launcherPath);
    for (int tryNo = 0; tryNo < kTries; tryNo++) {
        logger.printf("restart try(%d)\n", tryNo);
        for (int i = 0; i < kPasses; i++) {
            ProcessList processes = getTavrinoProcesses(os, logger);
            if (processes.empty()) break;
            if (hasProcessInitialised(os, logger, installDir, timeStarted)) {
                logger.print("process initialised successfully - externally restarted");
                return;
            }
            if (i == kPasses - 1) killProcesses(logger, processes);
            logger.print("waiting for processes to exit");
            os.sleep(kPoll);
        }

        platform::Command cmd;
        cmd.path = launcherPath;
        cmd.dir = installDir;
        cmd.env = os.environment();
        logger.printf("starting (%s) from (%s)\n", launcherPath.c_str(), installDir.c_str());
        if (platform::Error err = os.start(cmd)) logger.fatal(err.text());
        logger.print("command executed successfully");
        logger.print("waiting for process to initialiase");

        for (int check = 0; check < kChecks; check++) {
            if (hasProcessInitialised(os, logger, installDir, timeStarted)) {
                logger.print("process initialised successfully");
                return;
            }
            os.sleep(kPoll);
        }
        logger.print("process failed to initialise");
    }
}

int main(Os& os) {
    Logger logger(os);
    logger.setFlags(Logger::Ldate | Logger::Ltime | Logger::LUTC);
    const int32_t ownPid = os.currentProcessId();
    logger.setPrefix(format("pid=%d\t", ownPid));

    std::vector<std::string> args = os.args();
    std::string arg0 = args.empty() ? std::string() : args[0];
    if (args.size() < 3) {
        logger.printf("Usage: %s <pid> <launcher_path>\n", arg0.c_str());
        os.exit(1);
    }

    auto [f, fileErr] = os.openLogFile(path::join({path::dir(arg0), "./durnel.log"}));
    if (fileErr)
        logger.printf("error opening log file: %s", fileErr.text().c_str());
    else
        logger.setOutput(*f);

    auto [elog, elogErr] = os.registerEventSource(kEventSource);
    // A report that fails is dropped here and below: the event log only
    // repeats what the log file says, and the watch goes on without it.
    if (elogErr)
        logger.printf("error opening windows event log: %s", elogErr.text().c_str());
    else
        (void)elog->report(EventType::Information, 1, format("Durnel started (pid: %d)", ownPid));

    const WallTime timeStarted = os.now();

    std::optional<int32_t> parsedPid = platform::text::parseProcessId(args[1]);
    if (!parsedPid) {
        logger.printf("%s is not a valid number\n", args[1].c_str());
        os.exit(2);
    }
    const int32_t renderer_pid = *parsedPid;
    const std::string& launcher_path = args[2];

    // Our own id: a wait on ourselves would never end.
    if (renderer_pid == ownPid) {
        logger.printf("Renderer (%d) is this watchdog. Nothing to monitor.\n", renderer_pid);
        os.exit(0);
    }

    // The browser is the renderer's parent as the process list records it.
    int32_t browser_pid = renderer_pid;
    if (auto [entry, lookupErr] = os.findProcess(renderer_pid); !lookupErr && entry) browser_pid = entry->parentPid;

    auto [browser_process, browserErr] = os.openProcess(browser_pid);
    if (browserErr) {
        logger.printf("Browser (%d) is not running. Nothing to monitor.\n", browser_pid);
        os.exit(0);
    }
    auto [renderer_process, rendererErr] = os.openProcess(renderer_pid);
    if (rendererErr) {
        logger.printf("Renderer (%d) is not running. Nothing to monitor.\n", renderer_pid);
        os.exit(0);
    }
    // A parent id that Windows gave to a process created after the renderer
    // is not the renderer's browser: treat it as if the renderer had no entry.
    if (browser_pid != renderer_pid && platform::startedAfter(*browser_process, *renderer_process)) {
        browser_pid = renderer_pid;
        auto [again, againErr] = os.openProcess(browser_pid);
        if (againErr) {
            logger.printf("Browser (%d) is not running. Nothing to monitor.\n", browser_pid);
            os.exit(0);
        }
        browser_process = std::move(again);
    }

    logger.printf("Monitoring Browser(%d), Renderer(%d).\n", browser_pid, renderer_pid);

    auto [renderer_exit_status, waitErr] = renderer_process->wait();
    if (waitErr) {
        logger.printf("Failed to wait for Renderer(%d). Error: %s\n", renderer_pid, waitErr.text().c_str());
        os.exit(3);
    }
    logger.printf("Renderer exited with status (%d) success (%s)\n", renderer_exit_status,
                  boolText(renderer_exit_status == 0));

    int32_t browser_exit_status = 0;
    if (renderer_exit_status != 0) {
        logger.printf("Renderer exited abnormally. Killing browser (%d)\n", browser_pid);
        // The parent may be another program: the desktop shell when we were
        // given the browser's own id, a command prompt when the id went to a
        // program started from it. Only the application is ours to end.
        if (const std::string name = exeName(os, *browser_process); !isApplication(name))
            logger.printf("Browser (%d) is %s, not the application. Left running.\n", browser_pid,
                          name.empty() ? "an unknown program" : name.c_str());
        else if (platform::Error killErr = browser_process->kill())
            logger.printf("Failed to kill browser. Error: %s\n", killErr.text().c_str());
    } else {
        auto [status, browserWaitErr] = browser_process->wait();
        if (browserWaitErr) {
            logger.printf("Failed to wait for Browser(%d). Error: %s\n", browser_pid, browserWaitErr.text().c_str());
            os.exit(3);
        }
        browser_exit_status = status;
        logger.printf("Browser exited with status (%d) success (%s)\n", browser_exit_status,
                      boolText(browser_exit_status == 0));
    }

    if (renderer_exit_status != 0 || (browser_exit_status != 0 && browser_exit_status != 258)) {
        logger.print("Exited abnormally. Restarting.");
        if (elog)
            (void)elog->report(EventType::Warning, 3,
                               format("Corvanta exited abnormally(%d) (%d). Restarting.", browser_exit_status,
                                      renderer_exit_status));
        restart(os, logger, launcher_path, timeStarted);
    }

    // The program ends next: a source or log file that fails to close is
    // let go with the process, and there is nowhere left to tell of it.
    if (elog) {
        (void)elog->report(EventType::Information, 2, format("Durnel stopped (pid: %d)", ownPid));
        (void)elog->deregister();
    }
    if (f) (void)f->close();
    return 0;
}

}  // namespace durnel

#ifndef TAVRINO_NO_ENTRY
int main() { return durnel::main(platform::system()); }
#endif
