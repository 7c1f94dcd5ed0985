// Test helper: starts a program with an exact command line, which "wine
// prog.exe" cannot do (it rewrites argument 0), and reports its exit code.
//
//   spawn run <cwd> <app|-> <command line>     wait; print "image=<path>",
//                                              "pid=N" and "exit=N"
//   spawn start <cwd> <app|-> <command line>   print "image=<path>", "pid=N"
//                                              and return
//   spawn reuse <pid> <cwd> <app|-> <command line>
//                                              start it as a process that gets
//                                              the id of an ended process (under
//                                              Wine); print "pid=N" and return
//   spawn hold <file> <cwd> <app|-> <command line>
//                                              as run, holding file open as an
//                                              inheritable handle whose value
//                                              goes in TAVRINO_PROBE_HANDLE;
//                                              print "held=N" first
//   spawn kill <pid> <image>                   terminate the process if it
//                                              runs that file (compared
//                                              case-insensitively): status 0
//                                              when terminated, 3 with
//                                              "image=<path>" printed when
//                                              another program holds the id,
//                                              1 otherwise
//
// Paths are printed in UTF-8.
// The child gets our standard handles, so the caller sees its output, and our
// environment, with one change when TAVRINO_SPAWN_ENV is set to NAME=value:
// NAME is set to value, in which \uXXXX stands for one UTF-16 code unit (so
// that a test can hand on what no Unix environment can carry, such as an
// unpaired surrogate), and TAVRINO_SPAWN_ENV itself is removed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HANDLE inheritable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    HANDLE dup = nullptr;
    if (h && h != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return dup;
    return nullptr;
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Applies TAVRINO_SPAWN_ENV to our own environment; false when it is malformed.
bool applySpawnEnv() {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"TAVRINO_SPAWN_ENV", buf, 32768);
    if (n == 0 || n >= 32768) return true;
    std::wstring setting(buf, n);
    SetEnvironmentVariableW(L"TAVRINO_SPAWN_ENV", nullptr);
    size_t eq = setting.find(L'=');
    if (eq == 0 || eq == std::wstring::npos) return false;
    std::wstring value;
    for (size_t i = eq + 1; i < setting.size(); i++) {
        if (setting.compare(i, 2, L"\\u") == 0 && i + 6 <= setting.size()) {
            int unit = 0;
            for (size_t k = i + 2; k < i + 6; k++) {
                int d = hexDigit(setting[k]);
                if (d < 0) return false;
                unit = unit * 16 + d;
            }
            value += static_cast<wchar_t>(unit);
            i += 5;
        } else {
            value += setting[i];
        }
    }
    return SetEnvironmentVariableW(setting.substr(0, eq).c_str(), value.c_str()) != 0;
}

// The file a process runs; empty when it cannot be read.
std::wstring imagePath(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

void printImage(const std::wstring& path) {
    std::string out(path.size() * 3, '\0');
    int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(),
                                static_cast<int>(out.size()), nullptr, nullptr);
    std::printf("image=%.*s\n", n, out.c_str());
}

int start(const wchar_t* cwd, const wchar_t* app, const wchar_t* cmdline, bool wait) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable(STD_ERROR_HANDLE);
    if (!applySpawnEnv()) {
        std::printf("error=TAVRINO_SPAWN_ENV\n");
        return 2;
    }
    std::wstring line = cmdline;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wcscmp(app, L"-") == 0 ? nullptr : app, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        cwd, &si, &pi)) {
        std::printf("error=%lu\n", GetLastError());
        return 2;
    }
    // The image first: whoever reads the id also finds what runs under it.
    printImage(imagePath(pi.hProcess));
    std::printf("pid=%lu\n", pi.dwProcessId);
    std::fflush(stdout);
    if (wait) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        std::printf("exit=%ld\n", static_cast<long>(static_cast<int32_t>(code)));
        std::fflush(stdout);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

// Opens file as an inheritable handle, which every start hands on, and
// names its value in TAVRINO_PROBE_HANDLE for the program started.
bool hold(const wchar_t* file) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE held = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("error=%lu\n", GetLastError());
        return false;
    }
    wchar_t value[32];
    std::swprintf(value, 32, L"%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(held)));
    SetEnvironmentVariableW(L"TAVRINO_PROBE_HANDLE", value);
    std::printf("held=%ls\n", value);
    return true;
}

DWORD WINAPI idle(void*) { return 0; }

// One process or thread id taken and given back: a thread made and ended
// before it ever ran. Under Wine an id given back goes to the end of a queue
// of free ids, which new ids come from once enough are free; before that,
// ids are new.
DWORD cycleId() {
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 64 * 1024, idle, nullptr, CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION,
                            &id);
    if (h == nullptr) return 0;
    TerminateThread(h, 0);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return id;
}

// Cycles ids until `target` comes round (given back again at the end of
// the queue); the number of cycles, or 0 when it did not come within limit.
int cycleUntil(DWORD target, int limit) {
    for (int n = 1; n <= limit; n++)
        if (cycleId() == target) return n;
    return 0;
}

// Starts the command line as a process that gets the id of an ended one,
// as Windows may do once an id is free: the id is cycled to the end of the
// queue, the queue's length measured by cycling it once round, and the id
// brought to its head by cycling it round once more but for the last step.
int reuse(DWORD target, const wchar_t* cwd, const wchar_t* app, const wchar_t* cmdline) {
    constexpr int kLimit = 8192;
    for (int attempt = 0; attempt < 8; attempt++) {
        if (cycleUntil(target, kLimit) == 0) break;
        const int length = cycleUntil(target, kLimit);
        if (length == 0) break;
        for (int i = 0; i < length - 1; i++) cycleId();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring line = cmdline;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(wcscmp(app, L"-") == 0 ? nullptr : app, line.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED, nullptr, cwd, &si, &pi)) {
            std::printf("error=%lu\n", GetLastError());
            return 2;
        }
        const bool got = pi.dwProcessId == target;
        if (got)
            ResumeThread(pi.hThread);
        else
            TerminateProcess(pi.hProcess, 1);  // another program took or gave back an id meanwhile: again
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        if (got) {
            std::printf("pid=%lu\n", pi.dwProcessId);
            return 0;
        }
    }
    std::printf("error=the id %lu was not given to a new process\n", target);
    return 3;
}

// Terminates a process only while it runs image: an id recorded a while ago
// may have gone to another process since, even to another test's spawn. The
// handle keeps the id from passing on between the look and the end.
int kill(DWORD pid, const wchar_t* image) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 1;
    int status = 1;
    std::wstring found = imagePath(h);
    if (CompareStringOrdinal(found.c_str(), -1, image, -1, TRUE) != CSTR_EQUAL) {
        printImage(found);
        status = 3;
    } else if (TerminateProcess(h, 1)) {
        status = 0;
    }
    CloseHandle(h);
    return status;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 5 && (wcscmp(argv[1], L"run") == 0 || wcscmp(argv[1], L"start") == 0))
        return start(argv[2], argv[3], argv[4], wcscmp(argv[1], L"run") == 0);
    if (argc == 6 && wcscmp(argv[1], L"hold") == 0)
        return hold(argv[2]) ? start(argv[3], argv[4], argv[5], true) : 2;
    if (argc == 6 && wcscmp(argv[1], L"reuse") == 0)
        return reuse(static_cast<DWORD>(_wtoi(argv[2])), argv[3], argv[4], argv[5]);
    if (argc == 4 && wcscmp(argv[1], L"kill") == 0) return kill(static_cast<DWORD>(_wtoi(argv[2])), argv[3]);
    std::fprintf(stderr,
                 "usage: spawn run|start <cwd> <app|-> <command line> | "
                 "spawn hold <file> <cwd> <app|-> <command line> | "
                 "spawn reuse <pid> <cwd> <app|-> <command line> | spawn kill <pid> <image>\n");
    return 2;
}
