// Test helper: starts a program with an exact command line, which "wine
// prog.exe" cannot do (it rewrites argument 0), and reports its exit code.
//
//   spawn run <cwd> <app|-> <command line>     wait; print "pid=N" and "exit=N"
//   spawn start <cwd> <app|-> <command line>   print "pid=N" and return
//   spawn kill <pid>                           terminate a process
//
// The child gets our standard handles, so the caller sees its output.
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

int start(const wchar_t* cwd, const wchar_t* app, const wchar_t* cmdline, bool wait) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable(STD_ERROR_HANDLE);
    std::wstring line = cmdline;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wcscmp(app, L"-") == 0 ? nullptr : app, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        cwd, &si, &pi)) {
        std::printf("error=%lu\n", GetLastError());
        return 2;
    }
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

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 5 && (wcscmp(argv[1], L"run") == 0 || wcscmp(argv[1], L"start") == 0))
        return start(argv[2], argv[3], argv[4], wcscmp(argv[1], L"run") == 0);
    if (argc == 3 && wcscmp(argv[1], L"kill") == 0) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(_wtoi(argv[2])));
        if (!h) return 1;
        BOOL ok = TerminateProcess(h, 1);
        CloseHandle(h);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: spawn run|start <cwd> <app|-> <command line> | spawn kill <pid>\n");
    return 2;
}
