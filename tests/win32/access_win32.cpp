// The rights a process is opened with, read back from the system's handle
// table, against a process that grants no more than its uses need.
#include "platform/support_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support.h"

namespace {

using support::iequals;

// The access of each handle of ours that `table` holds and `before` did not.
std::vector<uint32_t> addedHandles(const std::vector<support::HandleEntry>& before,
                                   const std::vector<support::HandleEntry>& table) {
    const uint32_t self = GetCurrentProcessId();
    std::vector<uint32_t> added;
    for (const support::HandleEntry& e : table) {
        if (e.pid != self) continue;
        auto same = [&](const support::HandleEntry& b) { return b.pid == self && b.value == e.value; };
        if (std::none_of(before.begin(), before.end(), same)) added.push_back(e.access);
    }
    return added;
}

TEST(ProcessAccess, OpensWithTheRightsItsUsesNeedAndNoMore) {
    support::TempDir tmp;
    const std::string exe = tmp / "Tavrino.exe";
    ASSERT_TRUE(support::copyFile(support::fakeappPath(), exe));
    const std::string record = tmp / "record.txt";
    support::ScopedEnv recordEnv("TAVRINO_RECORD", record);
    support::ScopedEnv run("TAVRINO_RUN_MS", "inf");
    // A process of another user or an elevated one grants no more than
    // waiting, limited queries and termination.
    const int32_t pid = support::startGuarded(exe, "\"" + exe + "\"");
    ASSERT_NE(pid, 0) << platform::win32::lastError("CreateProcess").text();
    struct Ender {
        int32_t pid;
        ~Ender() { support::endProcess(pid); }
    } ender{pid};
    // Up and running: Wine's server must not list the handles of all
    // processes while one, just made, holds none yet.
    ASSERT_EQ(support::waitForRecords(record, 1).size(), 1u) << "the guarded process never came up";
    if (HANDLE wider = OpenProcess(SYNCHRONIZE | READ_CONTROL | PROCESS_QUERY_INFORMATION, FALSE,
                                   static_cast<DWORD>(pid))) {
        CloseHandle(wider);
        ADD_FAILURE() << "this system opens the guarded process for more: the test cannot tell";
    }

    platform::Os& os = platform::system();
    const auto before = support::handleTable();
    auto [p, err] = os.openProcess(pid);
    ASSERT_FALSE(err) << err.text();
    const auto after = support::handleTable();
    ASSERT_TRUE(before && after) << "the handle table cannot be read";
    EXPECT_EQ(addedHandles(*before, *after), std::vector<uint32_t>{SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION});

    // Each use works with those rights.
    auto [created, cerr] = p->creationTime();
    EXPECT_FALSE(cerr) << cerr.text();
    EXPECT_GT(created.sec, 0);
    auto [image, ierr] = p->imageName();
    EXPECT_FALSE(ierr) << ierr.text();
    EXPECT_TRUE(iequals(image, "Tavrino.exe")) << image;
    auto [ended, eerr] = p->hasEnded();
    EXPECT_FALSE(eerr) << eerr.text();
    EXPECT_FALSE(ended);
    // The kill's own handle, with the right to terminate alone, is closed again.
    const auto beforeKill = support::handleTable();
    platform::Error kerr = p->kill();
    ASSERT_FALSE(kerr) << kerr.text();
    const auto afterKill = support::handleTable();
    ASSERT_TRUE(beforeKill && afterKill);
    EXPECT_EQ(addedHandles(*beforeKill, *afterKill), std::vector<uint32_t>{});
    auto [status, werr] = p->wait();
    ASSERT_FALSE(werr) << werr.text();
    EXPECT_EQ(status, 1);
}

}  // namespace
