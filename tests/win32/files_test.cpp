// Files through the real Os: absolute paths, listings, modification times
// and log files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/os.h"
#include "platform/os_win32.h"
#include "stress.h"
#include "support.h"

namespace {

using platform::DirEntry;
using platform::WallTime;
using platform::win32::fromFileTime;
using platform::win32::toFileTime;

// The gap between the FILETIME origin and the Unix epoch is 11644473600 seconds times 10^7 ticks,
// which is why tick 0 maps to -11644473600 seconds.
constexpr uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME ticks
// One second is 10^7 ticks of 100 ns.
constexpr uint64_t kSec = 10000000ULL;

// rfind starting at position 0 can only match at the front, so this is true only for a real
// prefix.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct TimeCase {
    uint64_t ticks;
    WallTime wall;
};

TEST(FileTime, ConvertsExactlyBothWays) {
    // Below the epoch the seconds round down and nsec stays positive: one tick before is -100 ns,
    // stored as -1 s plus 999999900 ns. Ticks scale by 100, so 1234567 gives 123456700 ns, and the
    // last case's seconds exceed what 32 bits can hold.
    const TimeCase cases[] = {
        {kEpoch, {0, 0}},
        {kEpoch + 1, {0, 100}},
        {kEpoch + kSec, {1, 0}},
        {kEpoch - 1, {-1, 999999900}},
        {kEpoch - kSec, {-1, 0}},
        {0, {-11644473600LL, 0}},
        // 2019-03-07 22:05:09.1234567 UTC
        {kEpoch + 1551996309ULL * kSec + 1234567, {1551996309, 123456700}},
        // beyond 2038
        {kEpoch + 4102444800ULL * kSec + 9999999, {4102444800LL, 999999900}},
    };
    // Every nsec here is a multiple of 100, so each case must convert exactly in both directions.
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(fromFileTime(c.ticks), c.wall);
        EXPECT_EQ(toFileTime(c.wall), c.ticks);
    }
}

class FilesTest : public ::testing::Test {
protected:
    platform::Os& os = platform::system();
    support::TempDir tmp;
};

TEST_F(FilesTest, ModTimeReadsTheLastWriteTimeTo100ns) {
    ASSERT_TRUE(support::writeFile(tmp / "file", "x"));
    ASSERT_TRUE(support::makeDir(tmp / "folder"));
    // The first two times are one tick apart, so any rounding coarser than 100 ns would make them
    // read the same.
    const uint64_t times[] = {
        kEpoch + 1551996309ULL * kSec + 1234567,  // odd 100 ns step
        kEpoch + 1551996309ULL * kSec + 1234568,  // the next one apart
        kEpoch + 1ULL * kSec,
    };
    // Folders are checked as well as files, since both must report their last write time.
    for (const char* name : {"file", "folder"}) {
        for (uint64_t t : times) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(t));
            ASSERT_TRUE(support::setWriteTime(tmp / name, t));
            auto [m, err] = os.modTime(tmp / name);
            ASSERT_FALSE(err) << err.text();
            EXPECT_EQ(m, fromFileTime(t));
        }
    }
}

TEST_F(FilesTest, ModTimeOfAMissingEntryNamesCallAndPath) {
    // Both a missing entry and one under a missing folder must fail.
    for (const std::string& p : {tmp / "init", tmp / "missing\\init"}) {
        auto [m, err] = os.modTime(p);
        ASSERT_TRUE(err) << p;
        EXPECT_TRUE(startsWith(err.text(), "GetFileAttributesEx " + p + ": ")) << err.text();
        // The error is "GetFileAttributesEx <path>: " followed by a non-empty system message with
        // no trailing newline.
        EXPECT_GT(err.text().size(), ("GetFileAttributesEx " + p + ": ").size());
        EXPECT_NE(err.text().back(), '\n');
    }
}

TEST_F(FilesTest, ModTimeFollowsASymbolicLink) {
    ASSERT_TRUE(support::writeFile(tmp / "target", "x"));
    // Where links cannot be made, the test is skipped rather than failed.
    if (!support::makeSymlink(tmp / "link", tmp / "target", false)) GTEST_SKIP() << "no symbolic links here";
    const uint64_t t = kEpoch + 1000000000ULL * kSec + 4200;
    ASSERT_TRUE(support::setWriteTime(tmp / "target", t));
    auto [m, err] = os.modTime(tmp / "link");
    ASSERT_FALSE(err) << err.text();
    // The time read through the link must be the target's.
    EXPECT_EQ(m, fromFileTime(t));
}

TEST_F(FilesTest, ListDirSortsByUtf8BytesAndFlagsFolders) {
    for (const char* f : {"b", "a", "Y", "\xC3\xA9.txt", ".hidden", "~x", "1.0.0"})
        ASSERT_TRUE(support::writeFile(tmp / f, ""));
    for (const char* d : {"c", "2.0.0", "Z"}) ASSERT_TRUE(support::makeDir(tmp / d));
    ASSERT_TRUE(support::writeFile(tmp / "c\\inner", ""));  // never listed: not recursive

    // The order is by raw bytes: '.' before digits, digits before capitals, capitals before
    // lowercase, '~' (0x7E) before the 0xC3 lead byte of the accented name. The dot entries are
    // left out.
    const std::vector<std::pair<std::string, bool>> want = {
        {".hidden", false}, {"1.0.0", false}, {"2.0.0", true}, {"Y", false},  {"Z", true},
        {"a", false},       {"b", false},     {"c", true},     {"~x", false}, {"\xC3\xA9.txt", false},
    };
    // A trailing separator of either kind must give the same listing.
    for (const std::string& dir : {tmp.path(), tmp.path() + "\\", tmp.path() + "/"}) {
        SCOPED_TRACE(dir);
        auto [entries, err] = os.listDir(dir);
        ASSERT_FALSE(err) << err.text();
        std::vector<std::pair<std::string, bool>> got;
        for (const DirEntry& e : entries) got.emplace_back(e.name, e.isDir);
        EXPECT_EQ(got, want);
    }
}

// An empty folder gives an empty list and no error.
TEST_F(FilesTest, ListDirOfAnEmptyFolderIsEmpty) {
    auto [entries, err] = os.listDir(tmp.path());
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(entries.empty());
}

TEST_F(FilesTest, ListDirCountsAFolderLinkAsAFolder) {
    ASSERT_TRUE(support::makeDir(tmp / "real"));
    ASSERT_TRUE(support::writeFile(tmp / "file", ""));
    // A link to a folder counts as a folder while a link to a file does not; the sorted four are
    // 1.0.0, 2.0.0, file and real.
    if (!support::makeSymlink(tmp / "1.0.0", tmp / "real", true)) GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(support::makeSymlink(tmp / "2.0.0", tmp / "file", false));
    auto [entries, err] = os.listDir(tmp.path());
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "1.0.0");
    EXPECT_TRUE(entries[0].isDir);
    EXPECT_EQ(entries[1].name, "2.0.0");
    EXPECT_FALSE(entries[1].isDir);
}

TEST_F(FilesTest, ListDirFailsNamingTheFolder) {
    ASSERT_TRUE(support::writeFile(tmp / "file", ""));
    // Both a missing folder and a plain file fail with "FindFirstFile <dir>: " and return no
    // entries.
    for (const std::string& dir : {tmp / "missing", tmp / "file"}) {
        auto [entries, err] = os.listDir(dir);
        ASSERT_TRUE(err) << dir;
        EXPECT_TRUE(startsWith(err.text(), "FindFirstFile " + dir + ": ")) << err.text();
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(FilesTest, FullPathResolvesAgainstTheCurrentFolder) {
    ASSERT_TRUE(support::makeDir(tmp / "sub"));
    // Relative inputs resolve against sub; forward slashes become backslashes, and "." and ".."
    // are folded away, also inside an absolute path.
    support::ScopedCurrentDir cd(tmp / "sub");
    const std::pair<std::string, std::string> cases[] = {
        {".", tmp / "sub"},       {"x.txt", tmp / "sub\\x.txt"}, {"..\\a\\.\\b", tmp / "a\\b"},
        {"../a/b", tmp / "a\\b"}, {tmp / "c\\..\\d", tmp / "d"},
    };
    for (const auto& [in, want] : cases) {
        auto [got, err] = os.fullPath(in);
        ASSERT_FALSE(err) << in << ": " << err.text();
        EXPECT_EQ(got, want) << in;
    }
}

TEST_F(FilesTest, LogFileAppendsAndNeverTruncates) {
    const std::string p = tmp / "durnel.log";
    // Existing content must survive the open.
    ASSERT_TRUE(support::writeFile(p, "old\n"));
    {
        auto [f, err] = os.openLogFile(p);
        ASSERT_FALSE(err) << err.text();
        EXPECT_TRUE(f->write("one\n"));
        EXPECT_FALSE(f->close());
        // After close, a write fails instead of landing in the file.
        EXPECT_FALSE(f->write("lost\n"));
    }
    auto [f, err] = os.openLogFile(p);
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(f->write("two\n"));
    EXPECT_EQ(support::readFile(p), "old\none\ntwo\n");
}

TEST_F(FilesTest, LogFileIsCreatedWhenMissing) {
    const std::string p = tmp / "updater.log";
    auto [f, err] = os.openLogFile(p);
    ASSERT_FALSE(err) << err.text();
    // Opening creates the missing file empty.
    EXPECT_EQ(support::readFile(p), "");
    EXPECT_TRUE(f->write("line\n"));
    EXPECT_EQ(support::readFile(p), "line\n");
}

TEST_F(FilesTest, TwoHoldersAppendAtTheEndInTurn) {
    const std::string p = tmp / "shared.log";
    auto [a, errA] = os.openLogFile(p);
    ASSERT_FALSE(errA) << errA.text();
    auto [b, errB] = os.openLogFile(p);
    ASSERT_FALSE(errB) << errB.text();
    EXPECT_TRUE(a->write("a1\n"));
    EXPECT_TRUE(b->write("b1\n"));
    EXPECT_TRUE(a->write("a2\n"));
    // Each handle writes at the file's current end, not at its own position, so the lines
    // interleave in the order they were written.
    EXPECT_EQ(support::readFile(p), "a1\nb1\na2\n");
}

// A turn held for good by a hung writer or another program: each line still
// lands, the first after about a second's wait, the next ones at once while
// the turn stays taken, and turns are taken again once it is let go.
TEST_F(FilesTest, LogLinesLandWhenTheTurnIsHeldElsewhere) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const std::string p = tmp / "durnel.log";
    // The name includes our process id so that runs side by side do not meet.
    const std::string meeting = "tavrino-turn-" + std::to_string(os.currentProcessId());
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess ? "held by another process" : "held through another handle of ours");
        ASSERT_TRUE(support::writeFile(p, ""));
        auto [f, err] = os.openLogFile(p);
        ASSERT_FALSE(err) << err.text();

        std::unique_ptr<support::ByteLock> lock;
        std::unique_ptr<stress::Rendezvous> meet;
        std::unique_ptr<stress::Child> holder;
        if (otherProcess) {
            meet = std::make_unique<stress::Rendezvous>(meeting);
            holder = std::make_unique<stress::Child>("hold-log-turn", std::vector<std::string>{p, "-1", meeting});
            ASSERT_TRUE(holder->started());
            // The child signals once it holds the turn; up to 60 s are allowed for its start.
            ASSERT_TRUE(meet->waitReady(1, 60s)) << "the holder did not take the turn";
        } else {
            // Locking the turn byte through a second handle of our own is the in-process way to
            // hold it.
            lock = std::make_unique<support::ByteLock>(p, support::kLogTurnOffset);
            ASSERT_TRUE(lock->locked());
        }
        // Dropping both pointers releases whichever holder exists; resetting an empty one does
        // nothing.
        const std::function<void()> letGo = [&] {
            lock.reset();
            holder.reset();
        };

        bool wrote = false;
        const auto start = Clock::now();
        // The write runs on its own thread so a write that never ends is cut off by the 10 s join.
        support::Thread writer([&] { wrote = f->write("one\n"); });
        const bool done = writer.join(10s);
        const auto took = Clock::now() - start;
        // Releasing the turn lets the stuck write return before the assertion leaves the test.
        if (!done) letGo();  // so the blocked write can end
        ASSERT_TRUE(done) << "the write still waits for the turn";
        EXPECT_TRUE(wrote);
        EXPECT_GE(took, 800ms) << "the write did not wait for its turn";
        // The first write must wait about a second: at least 800 ms and less than 3 s.
        EXPECT_LT(took, 3s);

        const auto again = Clock::now();
        EXPECT_TRUE(f->write("two\n"));
        // Once the turn is known to be taken, the next write goes ahead without waiting again.
        EXPECT_LT(Clock::now() - again, 500ms) << "a turn known taken was waited for again";

        letGo();
        EXPECT_TRUE(f->write("three\n"));
        EXPECT_EQ(support::readFile(p), "one\ntwo\nthree\n");
        // Taken again: a turn held now is waited for once more.
        support::ByteLock late(p, support::kLogTurnOffset);
        ASSERT_TRUE(late.locked());
        const auto third = Clock::now();
        EXPECT_TRUE(f->write("four\n"));
        EXPECT_GE(Clock::now() - third, 800ms);
        late.release();
        EXPECT_FALSE(f->close());
        EXPECT_EQ(support::readFile(p), "one\ntwo\nthree\nfour\n");
    }
}

TEST_F(FilesTest, AHeldLogFileCannotBeRenamed) {
    const std::string p = tmp / "durnel.log";
    auto [f, err] = os.openLogFile(p);
    ASSERT_FALSE(err) << err.text();
    // While the log is open the rename fails with non-empty text, and after close it succeeds with
    // empty text.
    EXPECT_NE(support::renameFile(p, tmp / "moved.log"), "");
    EXPECT_FALSE(f->close());
    EXPECT_EQ(support::renameFile(p, tmp / "moved.log"), "");
}

TEST_F(FilesTest, LogFileOpenFailsOnAFolderOrMissingParent) {
    ASSERT_TRUE(support::makeDir(tmp / "durnel.log"));
    // A folder at the log's path and a missing parent folder both fail with "open <path>: " and
    // give a null file.
    for (const std::string& p : {tmp / "durnel.log", tmp / "missing\\updater.log"}) {
        auto [f, err] = os.openLogFile(p);
        ASSERT_TRUE(err) << p;
        EXPECT_TRUE(startsWith(err.text(), "open " + p + ": ")) << err.text();
        EXPECT_EQ(f, nullptr);
    }
}

TEST_F(FilesTest, StandardErrorWriteFailsQuietlyWithoutAHandle) {
    platform::Output& err = os.standardError();
    // With standard error's handle swapped to null, the write fails quietly; once it is restored,
    // an empty write succeeds.
    void* old = support::swapStdErr(nullptr);
    bool wrote = err.write("never seen\n");
    support::swapStdErr(old);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(err.write(""));
}

}  // namespace
