// Windows side of the long-run helpers, and the tool modes of the test
// executable (see stress.h), which run before any test when asked for.
#include "platform/support_win32.h"

// after windows.h, which it needs
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/logger.h"
#include "platform/os.h"
#include "platform/os_win32.h"
#include "platform/text.h"
#include "stress.h"
#include "support.h"

using platform::win32::narrow;
using platform::win32::wide;

namespace stress {

namespace {

// The environment variable whose value, when set, picks a tool mode. toolEnvironment writes the
// same name as a narrow literal, so the two spellings must stay in step.
constexpr const wchar_t* kModeVariable = L"TAVRINO_WIN32_TOOL";

// The buffer holds the longest path Windows allows, 32767 characters plus a null. The returned
// length excludes the null, so the string carries no trailing null.
std::wstring modulePath() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return std::wstring(buf, n);
}

// Each reply is one line, flushed at once, so a parent reading the pipe sees every line as soon as
// it is said.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Parses the number in base 10. Text that is not a number gives 0, and trailing characters are
// ignored, so "12x" gives 12.
int toInt(const std::wstring& s) { return static_cast<int>(std::wcstol(s.c_str(), nullptr, 10)); }

// The handles a process holds, from the system's handle table where
// GetProcessHandleCount gives 0, as Wine's does. -1 when neither can tell.
int handlesOf(DWORD pid) {
    // For our own process the pseudo-handle needs no close. For another process, a failed open, a
    // failed count or a count of 0 all fall through to counting that pid's entries in the system
    // handle table.
    const bool self = pid == GetCurrentProcessId();
    if (HANDLE h = self ? GetCurrentProcess() : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        DWORD n = 0;
        const BOOL counted = GetProcessHandleCount(h, &n);
        if (!self) CloseHandle(h);
        if (counted && n > 0) return static_cast<int>(n);
    }
    auto table = support::handleTable();
    if (!table) return -1;
    return static_cast<int>(std::count_if(table->begin(), table->end(),
                                          [pid](const support::HandleEntry& e) { return e.pid == pid; }));
}

// Opens path through the platform logger with UTC date and time and a pid prefix, then joins the
// parent's Rendezvous called name and writes count lines of "line i" plus lineBody(i). It exits
// with 2 when the open fails (the message is said), 3 when the rendezvous objects are missing, 4
// when go does not come within 60 s, 5 when close reports an error, and 0 otherwise.
int logWriter(const std::wstring& path, int count, const std::wstring& name) {
    platform::Os& os = platform::system();
    platform::Logger logger(os);
    logger.setFlags(platform::Logger::Ldate | platform::Logger::Ltime | platform::Logger::LUTC);
    logger.setPrefix(platform::text::format("pid=%d\t", os.currentProcessId()));
    auto [f, err] = os.openLogFile(narrow(path));
    if (err) {
        say("error=" + err.text());
        return 2;
    }
    logger.setOutput(*f);
    // The objects are opened, not created, so the parent's Rendezvous must exist before this child
    // starts; otherwise the exit code is 3.
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str());
    if (ready == nullptr || go == nullptr) return 3;
    // Readiness is signalled only once the file is open, so every counted writer can start writing
    // the moment go is set.
    ReleaseSemaphore(ready, 1, nullptr);
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 4;
    for (int i = 0; i < count; ++i) logger.printf("line %d %s", i, lineBody(i).c_str());
    return f->close() ? 5 : 0;
}

// Takes the writers' turn byte on path and holds it for ms milliseconds, or forever when ms is
// negative. It releases "-ready" only after the lock is held, so the parent knows the turn is
// taken before it goes on. It exits with 2 when the byte is already locked and 3 when the
// semaphore is missing.
int holdLogTurn(const std::wstring& path, int ms, const std::wstring& name) {
    support::ByteLock turn(narrow(path), support::kLogTurnOffset);
    if (!turn.locked()) {
        say("error=" + platform::win32::lastError("LockFileEx").text());
        return 2;
    }
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
    if (ready == nullptr) return 3;
    ReleaseSemaphore(ready, 1, nullptr);
    Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    return 0;
}

// Prints "handles=N private=B" for pid. A handle count of -1, meaning neither source could tell,
// fails the same way as a failed memory query: it says error= and exits with 1.
int sample(DWORD pid) {
    int handles = handlesOf(pid);
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (h == nullptr) {
        say("error=" + platform::win32::lastError("OpenProcess").text());
        return 1;
    }
    PROCESS_MEMORY_COUNTERS_EX mem{};
    mem.cb = sizeof(mem);
    // The extended struct is passed as its base type, with its full size in both cb and the size
    // argument, so PrivateUsage is filled as well.
    bool ok = handles >= 0 &&
              K32GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof(mem));
    if (!ok) say("error=" + platform::win32::lastError("sample").text());
    CloseHandle(h);
    if (!ok) return 1;
    // Wine leaves PrivateUsage at 0 and counts the anonymous memory the
    // process holds as PagefileUsage, which Windows makes the same figure.
    const SIZE_T privateBytes = mem.PrivateUsage != 0 ? mem.PrivateUsage : mem.PagefileUsage;
    say(platform::text::format("handles=%d private=%lu", handles, static_cast<unsigned long>(privateBytes)));
    return 0;
}

// Prints alive only while pid can be opened and its handle is not yet signalled. A pid that cannot
// be opened prints gone. The exit code is 0 either way, because the answer is on stdout.
int alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    bool running = h != nullptr && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    if (h != nullptr) CloseHandle(h);
    say(running ? "alive" : "gone");
    return 0;
}

// MoveFileW is called without flags, so it fails when to already exists; the failure is reported
// as the system's message.
int rename(const std::wstring& from, const std::wstring& to) {
    if (MoveFileW(from.c_str(), to.c_str())) {
        say("renamed");
        return 0;
    }
    say("error=" + platform::win32::systemMessage(GetLastError()));
    return 1;
}

// Matches a mode only together with its exact argument count, taken from the arguments after the
// program path; anything else says an error and returns 9. "stay" never returns, so that child
// ends only when it is terminated, for example by Child's destructor.
int runTool(const std::wstring& mode) {
    int argc = 0;
    // LocalMemory frees the array. If parsing fails, valid() is false and the argument list stays
    // empty.
    platform::win32::LocalMemory<wchar_t**> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::wstring> a;
    for (int i = 1; argv.valid() && i < argc; ++i) a.emplace_back(argv.get()[i]);

    if (mode == L"stay") {
        for (;;) Sleep(INFINITE);
    }
    if (mode == L"exit" && a.size() == 1) return toInt(a[0]);
    if (mode == L"log-writer" && a.size() == 3) return logWriter(a[0], toInt(a[1]), a[2]);
    if (mode == L"hold-log-turn" && a.size() == 3) return holdLogTurn(a[0], toInt(a[1]), a[2]);
    if (mode == L"sample" && a.size() == 1) return sample(static_cast<DWORD>(toInt(a[0])));
    if (mode == L"alive" && a.size() == 1) return alive(static_cast<DWORD>(toInt(a[0])));
    if (mode == L"rename" && a.size() == 2) return rename(a[0], a[1]);
    say("error=unknown tool mode or arguments: " + narrow(mode));
    return 9;
}

// Runs while the program initialises, before GoogleTest's main, so a tool
// run never starts the tests.
struct ToolMode {
    // A result of 0 means the variable is unset or empty, and n >= 64 means it did not fit; in
    // both cases the tests run as usual. Otherwise the tool's result becomes the exit code, and
    // start-up never goes on.
    ToolMode() {
        wchar_t mode[64];
        DWORD n = GetEnvironmentVariableW(kModeVariable, mode, 64);
        if (n == 0 || n >= 64) return;
        ExitProcess(static_cast<UINT>(runTool(std::wstring(mode, n))));
    }
} toolMode;

}  // namespace

// Example: i = 6 gives 1 + 222 % 211 = 12 copies of 'g', so "gggggggggggg|6"; i = 0 gives "a|0".
std::string lineBody(int i) {
    // Lengths and letters vary line by line, so a torn or interleaved line
    // no longer matches its number.
    return std::string(static_cast<size_t>(1 + (i * 37) % 211), static_cast<char>('a' + i % 26)) + "|" +
           std::to_string(i);
}

// Uses the same two sources as the sample tool, so the result is -1 when neither can tell.
int handleCount() { return handlesOf(GetCurrentProcessId()); }

std::string selfPath() { return narrow(modulePath()); }

// Copies our environment without any earlier tool-mode entry, then appends one for mode. Because
// rfind starts at position 0, only entries that begin with the name are dropped.
std::vector<std::string> toolEnvironment(const std::string& mode) {
    std::vector<std::string> env;
    for (std::string& e : platform::system().environment())
        if (e.rfind("TAVRINO_WIN32_TOOL=", 0) != 0) env.push_back(std::move(e));
    env.push_back("TAVRINO_WIN32_TOOL=" + mode);
    return env;
}

// The command line starts with our own quoted path, because runTool skips argument 0, followed by
// each argument quoted. The wide environment block ends every entry with a null and adds one more
// null at the end, as CREATE_UNICODE_ENVIRONMENT expects. Nothing is inherited. On failure the
// constructor returns without setting process_ or pid_.
Child::Child(const std::string& mode, const std::vector<std::string>& args) {
    std::wstring cmdline = wide(platform::text::quoteArg(selfPath()));
    for (const std::string& arg : args) cmdline += L" " + wide(platform::text::quoteArg(arg));
    std::wstring block;
    for (const std::string& e : toolEnvironment(mode)) {
        block += wide(e);
        block += L'\0';
    }
    block += L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(modulePath().c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &si, &pi))
        return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<int32_t>(pi.dwProcessId);
}

// A child that is still running is ended with code 1 and given up to 10 s to go before its handle
// is closed.
Child::~Child() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

// Returns nullopt both when there is no process and when it has not ended within timeout.
std::optional<int32_t> Child::wait(std::chrono::milliseconds timeout) {
    if (process_ == nullptr || WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return static_cast<int32_t>(code);
}

// Children open these by name. The semaphore starts at 0 and takes up to 1000 pending releases,
// one per ready child. The event is manual-reset and starts unset, so once set it stays set for
// every waiter, late ones included.
Rendezvous::Rendezvous(const std::string& name)
    : ready_(CreateSemaphoreW(nullptr, 0, 1000, wide(name + "-ready").c_str())),
      go_(CreateEventW(nullptr, TRUE, FALSE, wide(name + "-go").c_str())) {}

Rendezvous::~Rendezvous() {
    if (ready_ != nullptr) CloseHandle(ready_);
    if (go_ != nullptr) CloseHandle(go_);
}

// All count waits share one deadline, and each waits only for the time left. Reading the unsigned
// tick difference as signed keeps this right across tick-count wrap. Example: with a timeout of
// 5000 and 3 children, if the first two take 4000 ms, the third gets 1000.
bool Rendezvous::waitReady(int count, std::chrono::milliseconds timeout) {
    DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout.count());
    for (int i = 0; i < count; ++i) {
        LONG left = static_cast<LONG>(deadline - GetTickCount());
        if (ready_ == nullptr || left <= 0 || WaitForSingleObject(ready_, static_cast<DWORD>(left)) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

// Setting the manual-reset event frees every waiting writer at once.
void Rendezvous::go() {
    if (go_ != nullptr) SetEvent(go_);
}

}  // namespace stress
