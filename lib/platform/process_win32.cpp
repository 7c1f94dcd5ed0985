// Processes: start, list, open, wait and kill.
#include "support_win32.h"
// after windows.h, which it needs
#include <tlhelp32.h>

#include "exec.h"
#include "path.h"

namespace platform::win32 {

namespace {

// A variable of our own environment; nothing when it is not set, so that an
// empty value stays apart from a missing one. One that cannot be read
// counts as empty.
std::optional<std::string> getEnv(const wchar_t* name) {
    auto [value, code] =
        bufferText([name](wchar_t* buf, DWORD capacity) { return GetEnvironmentVariableW(name, buf, capacity); });
    if (code == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return narrow(value);
}

// "" when it cannot be read.
std::string currentDir() {
    return narrow(
        bufferText([](wchar_t* buf, DWORD capacity) { return GetCurrentDirectoryW(capacity, buf); }).text);
}

exec::FileKind statPath(const std::string& p) {
    DWORD attrs = GetFileAttributesW(wide(p).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return exec::FileKind::Missing;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? exec::FileKind::Folder : exec::FileKind::File;
}

// "NUL" opened for one standard stream, inheritable.
Handle openNull(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An attribute list is deleted, then its memory freed.
void deleteAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
    DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<unsigned char*>(list);
}

using AttributeList = Owned<LPPROC_THREAD_ATTRIBUTE_LIST, &deleteAttributeList, 0>;

// An initialised list of count attributes; none, with the error in
// GetLastError(), when it cannot be initialised.
AttributeList attributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    unsigned char* buf = new unsigned char[size]();
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf);
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) {
        const DWORD code = GetLastError();
        delete[] buf;
        SetLastError(code);
        return {};
    }
    return AttributeList(list);
}

std::wstring environmentBlock(const std::vector<std::string>& env) {
    std::wstring block;
    for (const std::string& e : env) {
        block += wide(e);
        block += L'\0';
    }
    // An empty block still needs its two terminating nulls.
    if (env.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// Walks one tool-help snapshot; visit returns true to stop early.
template <class Visit>
Error walkProcesses(Visit visit) {
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    const Error failed = Error::make("Error retrieving process info.");
    if (!snap.valid()) return failed;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof(pe);
    if (!Process32FirstW(snap.get(), &pe)) return failed;
    do {
        ProcessEntry e{static_cast<int32_t>(pe.th32ProcessID), static_cast<int32_t>(pe.th32ParentProcessID),
                       narrow(pe.szExeFile)};
        if (visit(std::move(e))) break;
        pe.dwSize = sizeof(pe);
    } while (Process32NextW(snap.get(), &pe));
    return {};
}

class WinProcess final : public Process {
public:
    WinProcess(HANDLE h, int32_t pid) : h_(h), pid_(pid) {}

    int32_t pid() const override { return pid_; }

    Result<int32_t> wait() override {
        if (!h_.valid()) return {0, Error::make("wait: process handle already released")};
        DWORD r = WaitForSingleObject(h_.get(), INFINITE);
        if (r == WAIT_FAILED) return {0, lastError("WaitForSingleObject")};
        if (r != WAIT_OBJECT_0) return {0, Error::make("WaitForSingleObject: the wait returned an unexpected result")};
        DWORD code = 0;
        if (!GetExitCodeProcess(h_.get(), &code)) return {0, lastError("GetExitCodeProcess")};
        h_.reset();
        return {static_cast<int32_t>(code), {}};
    }

    Result<bool> hasEnded() override {
        if (!h_.valid()) return {false, Error::make("WaitForSingleObject: process handle already released")};
        const DWORD r = WaitForSingleObject(h_.get(), 0);
        if (r == WAIT_OBJECT_0) return {true, {}};
        if (r == WAIT_TIMEOUT) return {false, {}};
        if (r == WAIT_FAILED) return {false, lastError("WaitForSingleObject")};
        return {false, Error::make("WaitForSingleObject: the wait returned an unexpected result")};
    }

    Error kill() override {
        // A second handle by id: the first carries no right to terminate,
        // and while it is open the id cannot go to another process.
        Handle t(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid_)));
        if (!t.valid()) return lastError("OpenProcess");
        // Windows refuses to terminate a process that has ended; Wine lets
        // the call succeed. Ask first, so an ended process fails alike.
        if (!h_.valid() || WaitForSingleObject(h_.get(), 0) == WAIT_OBJECT_0)
            return callError("TerminateProcess", ERROR_ACCESS_DENIED);
        if (!TerminateProcess(t.get(), 1)) return lastError("TerminateProcess");
        return {};
    }

    Result<WallTime> creationTime() override {
        if (!h_.valid()) return {{}, Error::make("GetProcessTimes: process handle already released")};
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(h_.get(), &created, &exited, &kernel, &user)) return {{}, lastError("GetProcessTimes")};
        return {fromFileTime(ticks(created)), {}};
    }

    Result<std::string> imageName() override {
        if (!h_.valid()) return {{}, Error::make("QueryFullProcessImageName: process handle already released")};
        auto [image, code] = bufferText([this](wchar_t* buf, DWORD capacity) -> DWORD {
            DWORD size = capacity;
            if (QueryFullProcessImageNameW(h_.get(), 0, buf, &size)) return size;
            // It tells a short buffer only by the error: answer as a call
            // that filled it to the brim, so that it grows.
            return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? capacity : 0;
        });
        if (code != ERROR_SUCCESS) return {{}, callError("QueryFullProcessImageName", code)};
        return {path::base(narrow(image)), {}};
    }

private:
    Handle h_;
    int32_t pid_;
};

}  // namespace

exec::Lookup WinOs::executableLookup() {
    return exec::Lookup{currentDir(), getEnv(L"PATH"), getEnv(L"PATHEXT"), statPath, exec::driveDirs(environment())};
}

Error WinOs::start(const Command& cmd) {
    const exec::Lookup lookup = executableLookup();
    auto [exe, err] = exec::resolve(cmd.path, lookup);
    if (err) return err;

    std::wstring dir;
    std::string workDir = lookup.currentDir;
    if (!cmd.dir.empty()) {
        auto [abs, ferr] = fullPath(cmd.dir);
        if (ferr) return ferr;
        DWORD attrs = GetFileAttributesW(wide(abs).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("chdir " + cmd.dir);
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return callError("chdir " + cmd.dir, ERROR_DIRECTORY);
        dir = wide(abs);
        workDir = abs;
    }

    // The path as given where the child, from its working folder, reads it
    // as naming the file found; else that file's absolute path. A drive's
    // folder comes from the environment the child gets.
    const exec::DriveDirs childDrives = cmd.env ? exec::driveDirs(*cmd.env) : lookup.drives;
    auto [line, lineErr] = exec::commandLine(exec::argumentZero(cmd.path, exe, workDir, childDrives), exe);
    if (lineErr) return lineErr;
    std::wstring cmdline = wide(line);
    std::wstring app = wide(exe);
    std::wstring envBlock;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (cmd.env) {
        envBlock = environmentBlock(*cmd.env);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    Handle in = openNull(GENERIC_READ);
    if (!in.valid()) return lastError("open NUL");
    Handle out = openNull(GENERIC_WRITE);
    if (!out.valid()) return lastError("open NUL");
    Handle errOut = openNull(GENERIC_WRITE);
    if (!errOut.valid()) return lastError("open NUL");

    // Inheritance limited to the three streams: any other inheritable
    // handle of ours stays behind.
    HANDLE inherit[3] = {in.get(), out.get(), errOut.get()};
    AttributeList attrs = attributeList(1);
    if (!attrs.valid()) return lastError("InitializeProcThreadAttributeList");
    if (!UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof(inherit), nullptr,
                                   nullptr))
        return lastError("UpdateProcThreadAttribute");

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = errOut.get();
    si.lpAttributeList = attrs.get();

    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, cmd.env ? envBlock.data() : nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi))
        return lastError("CreateProcess " + exe);
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    return {};
}

Result<std::vector<ProcessEntry>> WinOs::processes() {
    std::vector<ProcessEntry> list;
    Error err = walkProcesses([&](ProcessEntry e) {
        list.push_back(std::move(e));
        return false;
    });
    if (err) return {{}, err};
    return {std::move(list), {}};
}

Result<std::optional<ProcessEntry>> WinOs::findProcess(int32_t pid) {
    std::optional<ProcessEntry> found;
    Error err = walkProcesses([&](ProcessEntry e) {
        if (e.pid != pid) return false;
        found = std::move(e);
        return true;
    });
    if (err) return {std::nullopt, err};
    return {std::move(found), {}};
}

Result<std::unique_ptr<Process>> WinOs::openProcess(int32_t pid) {
    // Waits, exit codes, creation times and image names need no more; a
    // kill opens the process again with the right to terminate alone.
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return {nullptr, lastError("OpenProcess")};
    return {std::make_unique<WinProcess>(h, pid), {}};
}

}  // namespace platform::win32
