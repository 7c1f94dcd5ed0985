// Put before GoogleTest's own (empty) customisation header for the Windows
// build: the win32 threading model of the toolchain has no std::mutex or
// std::condition_variable, which GoogleTest's Notification needs. It only
// serves GoogleTest's own thread tests, so a spin on an atomic flag will do.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
