// The Windows event log: a source registered by name on the local machine.
#include <windows.h>

#include "os_win32.h"

namespace platform::win32 {

namespace {

class WinEventSource final : public EventSource {
public:
    explicit WinEventSource(HANDLE h) : h_(h) {}
    WinEventSource(const WinEventSource&) = delete;
    WinEventSource& operator=(const WinEventSource&) = delete;
    ~WinEventSource() override {
        if (h_ != nullptr) DeregisterEventSource(h_);
    }

    Error report(EventType type, uint32_t eventId, const std::string& text) override {
        if (h_ == nullptr) return Error::make("ReportEvent: event source already deregistered");
        std::wstring w = wide(text);
        const wchar_t* strings[1] = {w.c_str()};
        if (!ReportEventW(h_, static_cast<WORD>(type), 0, eventId, nullptr, 1, 0, strings, nullptr))
            return lastError("ReportEvent");
        return {};
    }

    Error deregister() override {
        if (h_ == nullptr) return Error::make("DeregisterEventSource: event source already deregistered");
        HANDLE h = h_;
        h_ = nullptr;
        if (!DeregisterEventSource(h)) return lastError("DeregisterEventSource");
        return {};
    }

private:
    HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<EventSource>> WinOs::registerEventSource(const std::string& name) {
    HANDLE h = RegisterEventSourceW(nullptr, wide(name).c_str());
    if (h == nullptr) return {nullptr, lastError("RegisterEventSource")};
    return {std::make_unique<WinEventSource>(h), {}};
}

}  // namespace platform::win32
