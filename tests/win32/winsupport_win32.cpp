// The Windows support header: owners, the FILETIME conversion, and the
// buffer that grows until a call's text fits.
#include "platform/support_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using platform::win32::BufferText;
using platform::win32::bufferText;
using platform::win32::kLongestPath;

// ---- buffers ----

// How a call answers a buffer too small for its text.
enum class Rule {
    SizeNeeded,  // the size needed, null included (GetEnvironmentVariableW and most)
    CutToFit,    // the text cut to the buffer, its capacity returned (GetModuleFileNameW)
};

// A call with a given text; records the capacity of each call.
struct ScriptedCall {
    Rule rule;
    std::wstring text;
    std::vector<DWORD> capacities;

    // When the text fits with its null (size < capacity), it is copied and its length returned.
    // Otherwise SizeNeeded returns size + 1 without writing anything. CutToFit writes capacity - 1
    // characters and a null, sets ERROR_INSUFFICIENT_BUFFER and returns capacity, so 260
    // characters in a buffer of 260 return 260.
    DWORD operator()(wchar_t* buf, DWORD capacity) {
        capacities.push_back(capacity);
        if (text.size() < capacity) {
            text.copy(buf, text.size());
            buf[text.size()] = L'\0';
            return static_cast<DWORD>(text.size());
        }
        if (rule == Rule::SizeNeeded) return static_cast<DWORD>(text.size() + 1);
        text.copy(buf, capacity - 1);
        buf[capacity - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return capacity;
    }
};

// One expectation: a rule, a text length, and the exact capacities that bufferText must try, in
// order.
struct GrowCase {
    Rule rule;
    size_t length;
    std::vector<DWORD> capacities;
};

TEST(BufferText, GrowsByEachCallsRuleUntilTheTextFits) {
    // Every case starts at 260. SizeNeeded then jumps to the size the call names, so 260
    // characters lead to 261. CutToFit doubles, so 32767 characters need seven doublings to reach
    // 33280. A length of 259 fits at once, because the null takes the 260th place.
    const GrowCase cases[] = {
        {Rule::SizeNeeded, 0, {260}},
        {Rule::SizeNeeded, 259, {260}},
        {Rule::SizeNeeded, 260, {260, 261}},
        {Rule::SizeNeeded, 40000, {260, 40001}},  // a size told is taken as told
        {Rule::CutToFit, 0, {260}},
        {Rule::CutToFit, 259, {260}},
        {Rule::CutToFit, 260, {260, 520}},
        {Rule::CutToFit, 32767, {260, 520, 1040, 2080, 4160, 8320, 16640, 33280}},
    };
    for (const GrowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(c.rule) << ", length " << c.length);
        ScriptedCall call{c.rule, std::wstring(c.length, L'x'), {}};
        // Success must follow from the call's own result, not from an error left over from before
        // it.
        SetLastError(ERROR_FILE_NOT_FOUND);  // left over from earlier: must not count
        BufferText got = bufferText([&](wchar_t* buf, DWORD capacity) { return call(buf, capacity); });
        EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(got.text, call.text);
        EXPECT_EQ(call.capacities, c.capacities);
    }
}

// The text never fits. Growth stops at 33280, the cut text is not returned, and the error is the
// one the call set.
TEST(BufferText, TextCutShortBeyondTheLongestPathFails) {
    ScriptedCall call{Rule::CutToFit, std::wstring(kLongestPath * 2, L'x'), {}};
    BufferText got = bufferText([&](wchar_t* buf, DWORD capacity) { return call(buf, capacity); });
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(got.text.empty());
    EXPECT_EQ(call.capacities.back(), 33280u);
}

// A zero result with only an old error set means empty text. A call that sets an error and returns
// 0 gives that error after exactly one call, with no retry.
TEST(BufferText, ZeroIsAnEmptyTextUnlessTheCallSetAnError) {
    SetLastError(ERROR_ACCESS_DENIED);
    BufferText empty = bufferText([](wchar_t*, DWORD) -> DWORD { return 0; });
    EXPECT_EQ(empty.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(empty.text.empty());

    int calls = 0;
    BufferText failed = bufferText([&](wchar_t*, DWORD) -> DWORD {
        calls++;
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_EQ(calls, 1);
}

BufferText environmentVariable(const wchar_t* name) {
    return bufferText([name](wchar_t* buf, DWORD capacity) { return GetEnvironmentVariableW(name, buf, capacity); });
}

// Each state sits in its own scope, so ScopedEnv restores the variable before the next one. The
// 5000-character value is longer than the first buffer of 260, so it forces growth. The test skips
// where a variable set to "" does not stay present and empty.
TEST(BufferText, EnvironmentVariablesEmptyUnsetAndLong) {
    const std::string longValue(5000, 'v');
    {
        support::ScopedEnv set("TAVRINO_BUFFER_TEST", "");
        if (support::getEnv("TAVRINO_BUFFER_TEST") != std::string())
            GTEST_SKIP() << "this system keeps no variable set to an empty value";
        BufferText got = environmentVariable(L"TAVRINO_BUFFER_TEST");
        EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(got.text.empty());
    }
    {
        support::ScopedEnv unset("TAVRINO_BUFFER_TEST", std::nullopt);
        EXPECT_EQ(environmentVariable(L"TAVRINO_BUFFER_TEST").error, static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    }
    {
        support::ScopedEnv set("TAVRINO_BUFFER_TEST", longValue);
        BufferText got = environmentVariable(L"TAVRINO_BUFFER_TEST");
        EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_SUCCESS));
        // The long value is ASCII, so widening each char gives the expected wide text.
        EXPECT_EQ(got.text, std::wstring(longValue.begin(), longValue.end()));
    }
}

// ---- owners ----

std::vector<void*> closed;
bool closeFails = false;

// The close function for Recorded. It logs every value it is asked to close, in order, and fails
// with ERROR_INVALID_HANDLE while closeFails is set.
bool recordClose(void* p) {
    closed.push_back(p);
    if (!closeFails) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

int voidCloses = 0;
// A close that returns nothing; it only counts its calls.
void voidClose(int*) { voidCloses++; }

// Makes a handle value out of a number; the pointer is never dereferenced.
void* at(uintptr_t v) { return reinterpret_cast<void*>(v); }

using Recorded = platform::win32::Owned<void*, &recordClose, 0, platform::win32::kInvalidHandle>;

class OwnedTest : public ::testing::Test {
protected:
    // Resets the shared globals so each test starts with no closes logged and closing succeeding.
    void SetUp() override {
        closed.clear();
        closeFails = false;
    }
};

// 0 and kInvalidHandle both mean empty for Recorded; default construction takes the first of them,
// 0.
TEST_F(OwnedTest, EveryEmptyValueCountsAsNoneAndIsNeverClosed) {
    for (uintptr_t none : {uintptr_t{0}, platform::win32::kInvalidHandle}) {
        Recorded r(at(none));
        EXPECT_FALSE(r.valid());
    }
    Recorded fresh;
    EXPECT_EQ(fresh.get(), nullptr);  // the first empty value
    EXPECT_TRUE(closed.empty());
}

// a moves to b and then to c, and moving c onto itself keeps its value. Moving c into d first
// closes d's 0x20; leaving the scope then closes 0x10 once, in d, while a, b and c are empty.
TEST_F(OwnedTest, ClosesOnceWhateverMovesItAround) {
    {
        Recorded a(at(0x10));
        Recorded b(std::move(a));
        EXPECT_FALSE(a.valid());
        Recorded c;
        c = std::move(b);
        Recorded& same = c;
        c = std::move(same);  // onto itself
        EXPECT_TRUE(c.valid());
        EXPECT_TRUE(closed.empty());
        Recorded d(at(0x20));
        d = std::move(c);  // gives back what d held
        EXPECT_EQ(closed, std::vector<void*>{at(0x20)});
    }
    EXPECT_EQ(closed, (std::vector<void*>{at(0x20), at(0x10)}));
}

TEST_F(OwnedTest, ReleaseHandsOverWithoutClosing) {
    Recorded r(at(0x10));
    EXPECT_EQ(r.release(), at(0x10));
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(r.get(), nullptr);
    EXPECT_TRUE(closed.empty());
}

// reset closes 0x10 and takes 0x20. With closeFails set, reset() still drops 0x20 but returns
// false and leaves the close's error as the last error.
TEST_F(OwnedTest, ResetTellsAFailedCloseAndHoldsTheNewValueAllTheSame) {
    Recorded r(at(0x10));
    EXPECT_TRUE(r.reset(at(0x20)));
    closeFails = true;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(r.reset());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(r.valid());
    EXPECT_TRUE(r.reset());  // nothing held: nothing to fail
    EXPECT_EQ(closed, (std::vector<void*>{at(0x10), at(0x20)}));
}

// An Owned whose close returns nothing treats every reset as a success.
TEST_F(OwnedTest, ACloseWithoutResultAlwaysSucceeds) {
    int x = 0;
    platform::win32::Owned<int*, &voidClose, 0> o(&x);
    EXPECT_TRUE(o.reset());
    EXPECT_EQ(voidCloses, 1);
}

// The duplicate shows that reset closed exactly the owned handle: the check fails on the closed
// handle and succeeds on the copy, which the test closes itself.
TEST_F(OwnedTest, HandleClosesAKernelHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    platform::win32::Handle h(event);
    EXPECT_TRUE(h.reset());
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the handle is closed";
    EXPECT_TRUE(GetHandleInformation(copy, &flags)) << "only that handle";
    CloseHandle(copy);
}

// ---- FILETIME ----

TEST(FileTimeTicks, SplitsAndJoinsBothHalves) {
    // Covers zero, the top of the low half, the first value with a high half, a large mixed value
    // and all bits set. Each is split into DWORD halves and joined back unchanged.
    for (uint64_t t : {uint64_t{0}, uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{116444736000000000},
                       ~uint64_t{0}}) {
        const FILETIME ft = platform::win32::fileTime(t);
        EXPECT_EQ(ft.dwLowDateTime, static_cast<DWORD>(t & 0xFFFFFFFF)) << t;
        EXPECT_EQ(ft.dwHighDateTime, static_cast<DWORD>(t >> 32)) << t;
        EXPECT_EQ(platform::win32::ticks(ft), t);
    }
}

}  // namespace
