// The floor of the launcher benchmark: one start of an already resolved
// executable, made the way the launcher makes it (absolute path, quoted
// command line, its folder as working folder, NUL as the three standard
// streams, inheritance limited by the handle list), with no folder listing,
// version parsing or path search. The executable comes from
// TAVRINO_BENCH_EXE.
//
// Built also with FLOOR_ADVAPI32 or FLOOR_SHELL32, each adding one import
// the launcher has, to show what loading that system DLL costs.
#include <windows.h>
#ifdef FLOOR_SHELL32
#include <shellapi.h>
#endif

namespace {

HANDLE openNull(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace

int main() {
#ifdef FLOOR_SHELL32
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));
#endif
#ifdef FLOOR_ADVAPI32
    // Referenced, never called: the import alone loads the DLL.
    static auto volatile keep = &RegisterEventSourceW;
    (void)keep;
#endif
    // Plain arrays: no C++ library code, so the floor stays minimal.
    wchar_t app[MAX_PATH], dir[MAX_PATH], cmdline[MAX_PATH + 2];
    DWORD n = GetEnvironmentVariableW(L"TAVRINO_BENCH_EXE", app, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    bool blank = false;
    DWORD slash = 0;
    for (DWORD i = 0; i < n; i++) {
        dir[i] = app[i];
        if (app[i] == L'\\') slash = i;
        if (app[i] == L' ' || app[i] == L'\t') blank = true;
    }
    dir[slash] = 0;
    DWORD len = 0;
    if (blank) cmdline[len++] = L'"';
    for (DWORD i = 0; i < n; i++) cmdline[len++] = app[i];
    if (blank) cmdline[len++] = L'"';
    cmdline[len] = 0;

    HANDLE inherit[3] = {openNull(GENERIC_READ), openNull(GENERIC_WRITE), openNull(GENERIC_WRITE)};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto attrs = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!attrs) return 3;
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return 3;
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                   nullptr))
        return 3;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inherit[0];
    si.StartupInfo.hStdOutput = inherit[1];
    si.StartupInfo.hStdError = inherit[2];
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app, cmdline, nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        dir, &si.StartupInfo, &pi))
        return 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DeleteProcThreadAttributeList(attrs);
    HeapFree(GetProcessHeap(), 0, attrs);
    for (HANDLE h : inherit) CloseHandle(h);
    return 0;
}
