// Watchdog benchmark driver: the time from a renderer's end to its
// browser's termination by durnel, both as the system records them
// (GetProcessTimes exit times of handles held here).
//
//   watchdog_bench <runs> <durnel.exe> <launcher.exe> <Tavrino.exe> <stop file>
//
// Each run starts the fake application (Tavrino.exe) as a browser with a
// renderer that runs until the stop file exists and then ends with status 3,
// starts durnel on the renderer, waits for durnel's "Monitoring" log line,
// touches the init marker beside the launcher (so durnel's restart is
// confirmed at its first check) and creates the stop file. durnel's own
// environment carries no settings, so the application its restart starts
// ends at once. Prints one line per run:
//   sample reaction <microseconds>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

uint64_t ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

bool fail(const char* what) {
    std::fprintf(stderr, "watchdog_bench: %s (error %lu)\n", what, GetLastError());
    return false;
}

// Closes the handle and ends the process when a run gives up half-way.
struct Child {
    HANDLE h = nullptr;
    DWORD pid = 0;
    ~Child() {
        if (!h) return;
        if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) TerminateProcess(h, 1);
        CloseHandle(h);
    }
};

bool start(const std::wstring& app, const std::wstring& args, Child& child) {
    std::wstring cmdline = L"\"" + app + L"\"" + args;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, folderOf(app).c_str(), &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    child.h = pi.hProcess;
    child.pid = pi.dwProcessId;
    return true;
}

// The first process whose parent is the given one.
DWORD findChild(DWORD parent) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof(pe);
    DWORD found = 0;
    for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe))
        if (pe.th32ParentProcessID == parent && pe.th32ProcessID != parent) found = pe.th32ProcessID;
    CloseHandle(snap);
    return found;
}

std::string readFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(f);
    return out;
}

// Creates the file when missing and sets its last-write time to now.
bool touch(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    BOOL ok = SetFileTime(f, nullptr, nullptr, &now);
    CloseHandle(f);
    return ok != 0;
}

bool exitTime(HANDLE h, uint64_t& out) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return false;
    out = ticks(exited);
    return out != 0;
}

struct Paths {
    std::wstring durnel, launcher, app, stop;
};

bool oneRun(const Paths& p, double& reactionUs) {
    DeleteFileW(p.stop.c_str());
    const std::wstring log = folderOf(p.durnel) + L"\\durnel.log";
    DeleteFileW(log.c_str());

    // Only the browser gets the settings; durnel's restart must not start
    // another long-running application.
    const wchar_t* settings[][2] = {{L"TAVRINO_RENDERER", L"1"},
                                    {L"TAVRINO_RUN_MS", L"inf"},
                                    {L"TAVRINO_RENDERER_STOP_FILE", p.stop.c_str()},
                                    {L"TAVRINO_RENDERER_EXIT_CODE", L"3"}};
    for (auto& s : settings) SetEnvironmentVariableW(s[0], s[1]);
    Child browser;
    bool started = start(p.app, L"", browser);
    for (auto& s : settings) SetEnvironmentVariableW(s[0], nullptr);
    if (!started) return fail("cannot start the application");

    Child renderer;
    for (int i = 0; i < 3000 && !renderer.pid; i++) {
        renderer.pid = findChild(browser.pid);
        if (!renderer.pid) Sleep(5);
    }
    if (!renderer.pid) return fail("no renderer within 15 s");
    renderer.h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, renderer.pid);
    if (!renderer.h) return fail("cannot open the renderer");

    Child durnel;
    if (!start(p.durnel, L" " + std::to_wstring(renderer.pid) + L" \"" + p.launcher + L"\"", durnel))
        return fail("cannot start durnel");
    bool monitoring = false;
    for (int i = 0; i < 3000 && !monitoring; i++) {
        monitoring = readFile(log).find("Monitoring Browser(") != std::string::npos;
        if (!monitoring) {
            if (WaitForSingleObject(durnel.h, 5) == WAIT_OBJECT_0) break;
        }
    }
    if (!monitoring) {
        std::fprintf(stderr, "durnel log:\n%s\n", readFile(log).c_str());
        return fail("durnel is not monitoring");
    }

    if (!touch(folderOf(p.launcher) + L"\\init")) return fail("cannot touch the init marker");
    if (!touch(p.stop)) return fail("cannot create the stop file");

    if (WaitForSingleObject(renderer.h, 15000) != WAIT_OBJECT_0) return fail("the renderer did not end");
    if (WaitForSingleObject(browser.h, 15000) != WAIT_OBJECT_0) return fail("durnel did not end the browser");
    DWORD rendererCode = 0, browserCode = 0;
    GetExitCodeProcess(renderer.h, &rendererCode);
    GetExitCodeProcess(browser.h, &browserCode);
    // 3 is the renderer's own status; 1 is the status durnel kills with.
    if (rendererCode != 3 || browserCode != 1) {
        std::fprintf(stderr, "watchdog_bench: renderer ended with %lu, browser with %lu\n", rendererCode, browserCode);
        return false;
    }
    uint64_t rendererEnd = 0, browserEnd = 0;
    if (!exitTime(renderer.h, rendererEnd) || !exitTime(browser.h, browserEnd)) return fail("no exit times");
    if (WaitForSingleObject(durnel.h, 60000) != WAIT_OBJECT_0) return fail("durnel did not exit");
    DWORD code = 1;
    GetExitCodeProcess(durnel.h, &code);
    if (code != 0) {
        std::fprintf(stderr, "durnel log:\n%s\n", readFile(log).c_str());
        return fail("durnel's exit status is not 0");
    }
    reactionUs = (static_cast<double>(browserEnd) - static_cast<double>(rendererEnd)) / 10.0;
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 6) {
        std::fprintf(stderr, "usage: watchdog_bench <runs> <durnel.exe> <launcher.exe> <Tavrino.exe> <stop file>\n");
        return 2;
    }
    int runs = _wtoi(argv[1]);
    Paths paths{argv[2], argv[3], argv[4], argv[5]};
    for (int run = 0; run < runs; run++) {
        double us = 0;
        if (!oneRun(paths, us)) return 1;
        std::printf("sample reaction %.1f\n", us);
        std::fflush(stdout);
    }
    return 0;
}
