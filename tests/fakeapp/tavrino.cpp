// A stand-in for the application, built as Tavrino.exe for the tests. It
// opens no window; it reports how it was started and does what its
// environment tells it (the launcher hands its environment on unchanged,
// so that is how a test steers it).
//
// Record (see record.h), appended to the file named by TAVRINO_RECORD when
// that is set, one record per event:
//   event=start     role, pid, parent_pid, command_line, argc, argv0, cwd,
//                   module, stdin/stdout/stderr (streamState in probe.h),
//                   probe (when TAVRINO_PROBE_HANDLE is set: what that handle
//                   value names in this process), renderer_pid (when a
//                   renderer was started), started (sec.nsec), and one
//                   env=NAME=value item per environment entry, in order.
//   event=touched   role, pid, path of the init marker touched.
//   event=error     role, pid, text: something the app could not do.
//
// Settings, read as <P>NAME where <P> is "TAVRINO_" for the main process
// (the "browser") and "TAVRINO_RENDERER_" for a renderer:
//   <P>RUN_MS         how long to run in milliseconds, "inf" for ever;
//                     default 0 (end at once).
//   <P>STOP_FILE      run until this file exists (checked every 10 ms) in
//                     place of <P>RUN_MS.
//   <P>EXIT_CODE      the 32-bit exit code, decimal or 0x hex; default 0.
//   <P>TOUCH_INIT=1   touch "init" in the install folder (the folder above
//                     the one holding this executable), creating it when
//                     missing, after <P>TOUCH_DELAY_MS (default 0).
// Main process only:
//   TAVRINO_RENDERER=1  start one copy of this executable as a renderer,
//                       with TAVRINO_ROLE=renderer added to the environment.
// A renderer is a process whose TAVRINO_ROLE is "renderer".
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "probe.h"
#include "record.h"

namespace {

using platform::text::format;

std::optional<std::string> getEnv(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    }
    return std::nullopt;
}

// Decimal or 0x hex, whole text; nothing when it does not read.
std::optional<uint64_t> parseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    }
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str() + start, &end, base);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

struct App {
    platform::Os& os = platform::system();
    std::vector<std::string> env = os.environment();
    std::string recordPath = getEnv(env, "TAVRINO_RECORD").value_or("");
    bool renderer = getEnv(env, "TAVRINO_ROLE").value_or("") == "renderer";
    std::string prefix = renderer ? "TAVRINO_RENDERER_" : "TAVRINO_";

    std::optional<std::string> setting(const char* name) const { return getEnv(env, prefix + name); }

    uint64_t number(const char* name, uint64_t fallback) const {
        auto v = setting(name);
        if (!v) return fallback;
        return parseNumber(*v).value_or(fallback);
    }

    fakeapp::Record base(const char* event) {
        fakeapp::Record r;
        r.add("event", event);
        r.add("role", renderer ? "renderer" : "browser");
        r.add("pid", std::to_string(os.currentProcessId()));
        return r;
    }

    void write(const fakeapp::Record& r) {
        if (!recordPath.empty()) fakeapp::appendFile(recordPath, r.serialize());
    }

    void error(const std::string& text) {
        fakeapp::Record r = base("error");
        r.add("text", text);
        write(r);
    }

    int run() {
        platform::WallTime started = os.now();
        fakeapp::Record r = base("start");

        if (!renderer && getEnv(env, "TAVRINO_RENDERER").value_or("") == "1") {
            std::vector<std::string> childEnv;
            for (const std::string& e : env)
                if (e.rfind("TAVRINO_ROLE=", 0) != 0) childEnv.push_back(e);
            childEnv.push_back("TAVRINO_ROLE=renderer");
            std::string err;
            int32_t pid = fakeapp::startSelf(childEnv, err);
            if (pid == 0)
                error("renderer: " + err);
            else
                r.add("renderer_pid", std::to_string(pid));
        }

        auto self = os.findProcess(os.currentProcessId());
        r.add("parent_pid", self.value ? std::to_string(self.value->parentPid) : "");
        r.add("command_line", fakeapp::rawCommandLine());
        std::vector<std::string> args = os.args();
        r.add("argc", std::to_string(args.size()));
        r.add("argv0", args.empty() ? "" : args[0]);
        r.add("cwd", fakeapp::currentDir());
        r.add("module", fakeapp::modulePath());
        r.add("stdin", fakeapp::streamState(0));
        r.add("stdout", fakeapp::streamState(1));
        r.add("stderr", fakeapp::streamState(2));
        if (auto probe = getEnv(env, "TAVRINO_PROBE_HANDLE")) {
            auto value = parseNumber(*probe);
            r.add("probe", value ? fakeapp::handleTarget(*value) : "bad value");
        }
        r.add("started", format("%lld.%09d", static_cast<long long>(started.sec), started.nsec));
        for (const std::string& e : env) r.add("env", e);
        write(r);

        uint64_t runMs = 0;
        bool forever = setting("RUN_MS").value_or("") == "inf";
        if (!forever) runMs = number("RUN_MS", 0);
        uint64_t slept = 0;

        if (setting("TOUCH_INIT").value_or("") == "1") {
            uint64_t delay = number("TOUCH_DELAY_MS", 0);
            os.sleep(std::chrono::milliseconds(delay));
            slept = delay;
            std::string install = platform::path::dir(platform::path::dir(fakeapp::modulePath()));
            std::string marker = platform::path::join({install, "init"});
            std::string err = fakeapp::touch(marker);
            if (!err.empty()) {
                error(err);
            } else {
                fakeapp::Record t = base("touched");
                t.add("path", marker);
                write(t);
            }
        }

        if (auto stop = setting("STOP_FILE")) {
            while (os.modTime(*stop).err) os.sleep(std::chrono::milliseconds(10));
        } else if (forever) {
            for (;;) os.sleep(std::chrono::hours(24));
        } else if (runMs > slept) {
            os.sleep(std::chrono::milliseconds(runMs - slept));
        }
        return static_cast<int>(static_cast<uint32_t>(number("EXIT_CODE", 0)));
    }
};

}  // namespace

int main() {
    App app;
    // ExitProcess, so the whole 32-bit code reaches the parent unchanged.
    app.os.exit(app.run());
}
