// The Windows event log: a source registered by name on the local machine.
//
// advapi32 is loaded when a source is first registered, not imported: only
// the watchdog reports events, and an import would make every start of the
// launcher and the restarter load it.
#include "support_win32.h"

namespace platform::win32 {

namespace {

struct EventLogApi {
    decltype(&::RegisterEventSourceW) registerSource = nullptr;
    decltype(&::ReportEventW) report = nullptr;
    decltype(&::DeregisterEventSource) deregister = nullptr;
};

// Loaded once by eventLogApi(); the module stays loaded for the life of the
// process.
EventLogApi api;

template <class Fn>
bool bind(HMODULE module, const char* name, Fn& fn) {
    fn = systemFunction<Fn>(module, name);
    return fn != nullptr;
}

// The functions, or nullptr with err set. Loaded by full path from the
// system folder, never found through the search order.
const EventLogApi* eventLogApi(Error& err) {
    static bool loaded = false;
    if (loaded) return &api;
    auto [path, code] =
        bufferText([](wchar_t* buf, DWORD capacity) -> DWORD { return GetSystemDirectoryW(buf, capacity); });
    if (code != ERROR_SUCCESS) {
        err = callError("GetSystemDirectory", code);
        return nullptr;
    }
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
    loaded = true;
    return &api;
}

// DeregisterEventSource as loaded. Only a registered source holds a handle,
// and registering needs the functions loaded, so they are here by then; the
// check keeps a call through null out all the same.
bool deregisterSource(HANDLE h) {
    if (api.deregister == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    return api.deregister(h) != 0;
}

using SourceHandle = Owned<HANDLE, &deregisterSource, 0>;

class WinEventSource final : public EventSource {
public:
    explicit WinEventSource(HANDLE h) : h_(h) {}

    Error report(EventType type, uint32_t eventId, const std::string& text) override {
        if (!h_.valid()) return Error::make("ReportEvent: event source already deregistered");
        std::wstring w = wide(text);
        const wchar_t* strings[1] = {w.c_str()};
        if (!api.report(h_.get(), static_cast<WORD>(type), 0, eventId, nullptr, 1, 0, strings, nullptr))
            return lastError("ReportEvent");
        return {};
    }

    Error deregister() override {
        if (!h_.valid()) return Error::make("DeregisterEventSource: event source already deregistered");
        if (!h_.reset()) return lastError("DeregisterEventSource");
        return {};
    }

private:
    SourceHandle h_;
};

}  // namespace

Result<std::unique_ptr<EventSource>> WinOs::registerEventSource(const std::string& name) {
    Error err;
    const EventLogApi* api = eventLogApi(err);
    if (api == nullptr) return {nullptr, err};
    HANDLE h = api->registerSource(nullptr, wide(name).c_str());
    if (h == nullptr) return {nullptr, lastError("RegisterEventSource")};
    return {std::make_unique<WinEventSource>(h), {}};
}

}  // namespace platform::win32
