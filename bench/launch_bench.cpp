// Launcher benchmark driver: starts each program of a set in turn and times
// from right before CreateProcessW to the probe application's first
// instruction (the probe writes its counter to shared memory).
//
//   launch_bench <runs> <warm-up runs> (<label> <program> <target|->)...
//
// <program> is started by its absolute path with a quoted command line and
// its folder as working folder; TAVRINO_BENCH_EXE is set to <target> for it
// (the floor program reads it). The programs take turns within each run, in
// an order that rotates from run to run. Prints one line per measurement:
//   sample <label> <microseconds>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "probe_shared.h"

namespace {

struct Program {
    std::wstring label, path, target;
};

std::string narrow(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

int fail(const char* what, const std::wstring& label) {
    std::fprintf(stderr, "launch_bench: %s: %s (error %lu)\n", narrow(label).c_str(), what, GetLastError());
    return 1;
}

int64_t counter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 6 || (argc - 3) % 3 != 0) {
        std::fprintf(stderr, "usage: launch_bench <runs> <warm-up> (<label> <program> <target|->)...\n");
        return 2;
    }
    int runs = _wtoi(argv[1]);
    int warmup = _wtoi(argv[2]);
    std::vector<Program> programs;
    for (int i = 3; i + 2 < argc; i += 3) programs.push_back({argv[i], argv[i + 1], argv[i + 2]});

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);

    std::wstring name = L"TavrinoBenchProbe" + std::to_wstring(GetCurrentProcessId());
    HANDLE map =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(bench::ProbeShared), name.c_str());
    if (!map) return fail("CreateFileMapping", name);
    auto* shared = static_cast<volatile bench::ProbeShared*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
    if (!shared) return fail("MapViewOfFile", name);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str());
    if (!ready) return fail("CreateEvent", name);
    SetEnvironmentVariableW(L"TAVRINO_BENCH_PROBE", name.c_str());

    const size_t count = programs.size();
    for (int run = 0; run < warmup + runs; run++) {
        for (size_t k = 0; k < count; k++) {
            const Program& p = programs[(run + k) % count];
            shared->counter = 0;
            shared->pid = 0;
            ResetEvent(ready);
            SetEnvironmentVariableW(L"TAVRINO_BENCH_EXE", p.target == L"-" ? nullptr : p.target.c_str());

            std::wstring dir = p.path.substr(0, p.path.find_last_of(L'\\'));
            std::wstring cmdline = L"\"" + p.path + L"\"";
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            int64_t start = counter();
            if (!CreateProcessW(p.path.c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                                &pi))
                return fail("CreateProcess", p.label);
            if (WaitForSingleObject(ready, 30000) != WAIT_OBJECT_0) return fail("no probe start within 30 s", p.label);
            int64_t probe = shared->counter;

            // The next run starts only once everything of this one has ended.
            if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) return fail("did not exit", p.label);
            DWORD code = 1;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            if (code != 0) return fail("exit status is not 0", p.label);
            if (HANDLE app = OpenProcess(SYNCHRONIZE, FALSE, shared->pid)) {
                WaitForSingleObject(app, 30000);
                CloseHandle(app);
            }

            if (run >= warmup)
                std::printf("sample %s %.1f\n", narrow(p.label).c_str(),
                            static_cast<double>(probe - start) * 1e6 / static_cast<double>(freq.QuadPart));
        }
    }
    std::fflush(stdout);
    return 0;
}
