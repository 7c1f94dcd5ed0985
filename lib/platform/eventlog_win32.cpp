// The Windows event log: a source registered by name on the local machine.
//
// advapi32 is loaded when a source is first registered, not imported: only
// the watchdog reports events, and an import would make every start of the
// launcher and the restarter load it.
#include "os_win32.h"
#include "support_win32.h"

namespace platform::win32 {

namespace {

struct EventLogApi {
    decltype(&::RegisterEventSourceW) registerSource = nullptr;
    decltype(&::ReportEventW) report = nullptr;
    decltype(&::DeregisterEventSource) deregister = nullptr;
};

template <class Fn>
bool bind(HMODULE module, const char* name, Fn& fn) {
    fn = systemFunction<Fn>(module, name);
    return fn != nullptr;
}

// The functions, or nullptr with err set. Loaded by full path from the
// system folder, never found through the search order.
const EventLogApi* eventLogApi(Error& err) {
    static EventLogApi api;
    static bool loaded = false;
    if (loaded) return &api;
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        err = lastError("GetSystemDirectory");
        return nullptr;
    }
    std::wstring path(dir, n);
    path += L"\\advapi32.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        err = lastError("LoadLibrary " + narrow(path));
        return nullptr;
    }
    if (!bind(module, "RegisterEventSourceW", api.registerSource) || !bind(module, "ReportEventW", api.report) ||
        !bind(module, "DeregisterEventSource", api.deregister)) {
        err = lastError("GetProcAddress " + narrow(path));
        return nullptr;
    }
    loaded = true;  // the module stays loaded for the life of the process
    return &api;
}

class WinEventSource final : public EventSource {
public:
    WinEventSource(const EventLogApi& api, HANDLE h) : api_(api), h_(h) {}
    WinEventSource(const WinEventSource&) = delete;
    WinEventSource& operator=(const WinEventSource&) = delete;
    ~WinEventSource() override {
        if (h_ != nullptr) api_.deregister(h_);
    }

    Error report(EventType type, uint32_t eventId, const std::string& text) override {
        if (h_ == nullptr) return Error::make("ReportEvent: event source already deregistered");
        std::wstring w = wide(text);
        const wchar_t* strings[1] = {w.c_str()};
        if (!api_.report(h_, static_cast<WORD>(type), 0, eventId, nullptr, 1, 0, strings, nullptr))
            return lastError("ReportEvent");
        return {};
    }

    Error deregister() override {
        if (h_ == nullptr) return Error::make("DeregisterEventSource: event source already deregistered");
        HANDLE h = h_;
        h_ = nullptr;
        if (!api_.deregister(h)) return lastError("DeregisterEventSource");
        return {};
    }

private:
    const EventLogApi& api_;
    HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<EventSource>> WinOs::registerEventSource(const std::string& name) {
    Error err;
    const EventLogApi* api = eventLogApi(err);
    if (api == nullptr) return {nullptr, err};
    HANDLE h = api->registerSource(nullptr, wide(name).c_str());
    if (h == nullptr) return {nullptr, lastError("RegisterEventSource")};
    return {std::make_unique<WinEventSource>(*api, h), {}};
}

}  // namespace platform::win32
