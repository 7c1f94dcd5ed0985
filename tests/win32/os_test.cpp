// Clock, environment and event log through the real Os.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os.h"
#include "support.h"

namespace {

using platform::CivilTime;
using platform::WallTime;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, int m, int d) {
    // Years are counted from March so that a leap day falls last. E.g. year 1970, month 1, day 1:
    // y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t secondsOf(const CivilTime& c) {
    // The civil fields are read as UTC seconds, with no zone applied.
    return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

struct CivilCase {
    WallTime t;
    CivilTime want;
};

TEST(Clock, CivilUtcBreaksDownExactly) {
    const CivilCase cases[] = {
        {{0, 0}, {1970, 1, 1, 0, 0, 0}},
        {{1551996309, 123456789}, {2019, 3, 7, 22, 5, 9}},
        {{951782400, 999}, {2000, 2, 29, 0, 0, 0}},
        {{4102444799, 999999900}, {2099, 12, 31, 23, 59, 59}},  // never rounded up into 2100
    };
    platform::Os& os = platform::system();
    for (const CivilCase& c : cases) {
        SCOPED_TRACE(c.t.sec);
        // true asks for UTC. The last case must drop its 0.9999999 s rather than round into the
        // next year.
        CivilTime got = os.civil(c.t, true);
        EXPECT_EQ(got.year, c.want.year);
        EXPECT_EQ(got.month, c.want.month);
        EXPECT_EQ(got.day, c.want.day);
        EXPECT_EQ(got.hour, c.want.hour);
        EXPECT_EQ(got.minute, c.want.minute);
        EXPECT_EQ(got.second, c.want.second);
    }
}

TEST(Clock, CivilLocalIsUtcShiftedByAZoneOffset) {
    platform::Os& os = platform::system();
    WallTime t{1551996309, 123456789};
    CivilTime local = os.civil(t, false);
    // Local time read as if it were UTC, minus the instant, is the zone offset: a multiple of 15
    // minutes, at most 14 hours either way.
    int64_t offset = secondsOf(local) - t.sec;
    EXPECT_EQ(offset % (15 * 60), 0) << offset;
    EXPECT_LE(std::abs(offset), 14 * 3600) << offset;
}

TEST(Clock, NowCountsIn100nsStepsAndAdvances) {
    platform::Os& os = platform::system();
    WallTime a = os.now();
    os.sleep(std::chrono::milliseconds(30));
    WallTime b = os.now();
    for (const WallTime& t : {a, b}) {
        EXPECT_GE(t.nsec, 0);
        EXPECT_LT(t.nsec, 1000000000);
        EXPECT_EQ(t.nsec % 100, 0);
        // Over 1.5e9 seconds rules out an uptime counter.
        EXPECT_GT(t.sec, 1500000000);  // a plausible wall clock, not a tick count
    }
    // The sleep lasted at least most of its length (clock steps aside).
    int64_t elapsedNs = (b.sec - a.sec) * 1000000000LL + (b.nsec - a.nsec);
    // Only 20 of the 30 ms are required, which leaves room for clock steps.
    EXPECT_GE(elapsedNs, 20000000);
}

TEST(Environment, ListsOurVariablesInUtf8) {
    // The value holds '=' and a non-ASCII byte; it must appear exactly once, the unset variable
    // must be absent, and no entry may be empty.
    support::ScopedEnv set("TAVRINO_ENV_TEST", "\xC3\xA4=1 b");
    support::ScopedEnv unset("TAVRINO_ENV_GONE", std::nullopt);
    std::vector<std::string> env = platform::system().environment();
    EXPECT_EQ(std::count(env.begin(), env.end(), "TAVRINO_ENV_TEST=\xC3\xA4=1 b"), 1);
    for (const std::string& e : env) {
        EXPECT_NE(e.rfind("TAVRINO_ENV_GONE=", 0), 0u);
        EXPECT_FALSE(e.empty());
    }
}

TEST(EventLog, RegisterReportDeregister) {
    platform::Os& os = platform::system();
    auto [source, err] = os.registerEventSource("TavrinoCorvantaTest");
    ASSERT_FALSE(err) << err.text();
    ASSERT_NE(source, nullptr);
    // report returns a false Error on success. A second deregister fails, and so does a report
    // after it.
    EXPECT_FALSE(source->report(platform::EventType::Information, 1, "Durnel started (pid: 42)"));
    EXPECT_FALSE(source->report(platform::EventType::Warning, 3, "Corvanta exited abnormally(0) (-1). \xC3\xA4"));
    EXPECT_FALSE(source->deregister());
    platform::Error again = source->deregister();
    EXPECT_TRUE(again);
    EXPECT_TRUE(source->report(platform::EventType::Information, 2, "after"));
}

}  // namespace
