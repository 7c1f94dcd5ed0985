// Restarter poll benchmark: the cost of one process lookup
// (platform::system().findProcess, one tool-help snapshot walk) with a
// hundred or so processes running, and this process's memory and handle
// count after 10 and after 1,000 lookups. The same lookups are first timed
// with only the processes already running.
//
//   poll_bench <sleepers> <probe.exe> <lookups>
//
// Starts <sleepers> copies of the probe application that sleep until
// killed (in a job that ends them should this program die first), then
// alternates lookups of the newest sleeper (found) and of an id no process
// has (a whole walk). Prints key=value lines; "lookup" lines hold one
// measurement in microseconds.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os.h"

namespace {

double seconds(int64_t ticks, int64_t freq) { return static_cast<double>(ticks) / static_cast<double>(freq); }

int64_t counter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// Committed private memory, summed over the address space: what Windows
// reports as private bytes (Wine's process counters leave it at 0).
uint64_t privateBytes() {
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (const char* p = nullptr; VirtualQuery(p, &mbi, sizeof(mbi)) == sizeof(mbi);) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) total += mbi.RegionSize;
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return total;
}

// Open handles, counted by asking for each handle value in turn (Wine
// answers GetProcessHandleCount with 0).
unsigned long handleCount() {
    DWORD reported = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &reported) && reported != 0) return reported;
    unsigned long count = 0;
    DWORD flags = 0;
    for (uintptr_t h = 4; h < 0x10000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) count++;
    return count;
}

void memory(const char* when) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    std::printf("memory %s private=%llu working_set=%lu handles=%lu\n", when,
                static_cast<unsigned long long>(privateBytes()), static_cast<unsigned long>(pmc.WorkingSetSize),
                handleCount());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: poll_bench <sleepers> <probe.exe> <lookups>\n");
        return 2;
    }
    int sleepers = std::atoi(argv[1]);
    int lookups = std::atoi(argv[3]);
    platform::Os& os = platform::system();

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof(limit));

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    const int32_t absent = 0x7ffffffc;
    const int32_t self = os.currentProcessId();

    // The same lookups with only the processes already running.
    {
        auto [list, err] = os.processes();
        std::printf("baseline_processes=%zu\n", err ? 0 : list.size());
    }
    for (int i = 0; i < 40; i++) {
        bool present = i % 2 == 0;
        int64_t start = counter();
        auto [found, findErr] = os.findProcess(present ? self : absent);
        int64_t took = counter() - start;
        if (findErr || found.has_value() != present) {
            std::fprintf(stderr, "poll_bench: baseline lookup went wrong\n");
            return 1;
        }
        std::printf("lookup %s %.1f\n", present ? "baseline_found" : "baseline_absent",
                    seconds(took, freq.QuadPart) * 1e6);
    }

    SetEnvironmentVariableW(L"TAVRINO_BENCH_SLEEP", L"1");
    SetEnvironmentVariableW(L"TAVRINO_BENCH_PROBE", nullptr);
    std::vector<HANDLE> children;
    DWORD newest = 0;
    int status = 0;
    for (int i = 0; i < sleepers; i++) {
        std::string app = argv[2];
        std::vector<char> cmdline(app.begin(), app.end());
        cmdline.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                            &si, &pi)) {
            std::fprintf(stderr, "poll_bench: cannot start %s (error %lu)\n", app.c_str(), GetLastError());
            status = 1;
            break;
        }
        if (job) AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        children.push_back(pi.hProcess);
        newest = pi.dwProcessId;
    }

    if (status == 0) {
        auto [list, err] = os.processes();
        std::printf("processes=%zu\n", err ? 0 : list.size());
        for (int i = 0; i < lookups && status == 0; i++) {
            bool present = i % 2 == 0;
            int32_t pid = present ? static_cast<int32_t>(newest) : absent;
            int64_t start = counter();
            auto [found, findErr] = os.findProcess(pid);
            int64_t took = counter() - start;
            if (findErr || found.has_value() != present) {
                std::fprintf(stderr, "poll_bench: lookup of %d went wrong\n", pid);
                status = 1;
            }
            std::printf("lookup %s %.1f\n", present ? "found" : "absent", seconds(took, freq.QuadPart) * 1e6);
            if (i + 1 == 10) memory("10");
            if (i + 1 == lookups) memory("end");
        }
    }

    for (HANDLE h : children) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
    if (job) CloseHandle(job);
    std::fflush(stdout);
    return status;
}
