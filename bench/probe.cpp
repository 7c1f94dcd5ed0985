// The application stand-in of the benchmarks, copied as Tavrino.exe. Its
// entry point is its first instruction: no C runtime runs before it, so the
// time it reads is as close to the process start as a program can get.
//
//   TAVRINO_BENCH_PROBE=<name>  write {counter, pid} to the file mapping
//                               <name>, then set the event <name>.ready
//   TAVRINO_BENCH_SLEEP=1       sleep until killed (the process-list bench)
//
// Only kernel32; built without the C runtime, so no library calls here.
#include <windows.h>

#include "probe_shared.h"

extern "C" void __stdcall probeEntry() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);

    wchar_t name[96];
    DWORD n = GetEnvironmentVariableW(L"TAVRINO_BENCH_PROBE", name, 80);
    if (n > 0 && n < 80) {
        HANDLE map = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
        if (map) {
            auto* shared = static_cast<volatile bench::ProbeShared*>(
                MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(bench::ProbeShared)));
            if (shared) {
                shared->counter = now.QuadPart;
                shared->pid = GetCurrentProcessId();
                UnmapViewOfFile(const_cast<bench::ProbeShared*>(shared));
            }
            CloseHandle(map);
        }
        // "<name>.ready", appended by hand: no string library here.
        const wchar_t* suffix = L".ready";
        for (DWORD i = 0; suffix[i] != 0; i++) name[n + i] = suffix[i];
        name[n + 6] = 0;
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (ready) {
            SetEvent(ready);
            CloseHandle(ready);
        }
    }

    wchar_t sleep[4];
    if (GetEnvironmentVariableW(L"TAVRINO_BENCH_SLEEP", sleep, 4) == 1 && sleep[0] == L'1') Sleep(INFINITE);
    ExitProcess(0);
}
