/*
 * Checks platform::Logger against the fake platform: formatLine is tested alone with a given
 * CivilTime, while print, printf and fatal take their time from FakeOs and write to standard error
 * or to an output set with setOutput. RecordingOs notes whether each time conversion asked for
 * UTC, and RecordingOutput keeps every write apart so a test can count one write per line. fatal
 * runs inside runToExit, which turns the fake exit into its status.
 */
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_os.h"

using platform::CivilTime;
using platform::Logger;

namespace {

// A FakeOs that also records the utc argument of each civil() call.
class RecordingOs : public FakeOs {
public:
    // One entry per civil() call, true when UTC was asked for.
    std::vector<bool> civilUtc;
    platform::CivilTime civil(platform::WallTime t, bool utc) override {
        civilUtc.push_back(utc);
        return FakeOs::civil(t, utc);
    }
};

// An output that keeps every write apart, and can be told to fail.
class RecordingOutput : public platform::Output {
public:
    std::vector<std::string> writes;
    bool fail = false;
    // Every attempt is kept, failing ones included, so tests can count retries; fail changes only
    // the result.
    bool write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        return !fail;
    }
};

// Each case shows where a flag puts its part: prefix first, then date, then time, then the
// message.
TEST(LoggerFormatLine, Flags) {
    RecordingOs os;
    Logger log(os);
    const CivilTime t{2024, 1, 2, 3, 4, 5};
    struct Case {
        int flags;
        std::string prefix;
        std::string want;
    };
    const std::vector<Case> cases = {
        {0, "", "msg\n"},
        {Logger::Ldate, "", "2024/01/02 msg\n"},
        {Logger::Ltime, "", "03:04:05 msg\n"},
        {Logger::Ldate | Logger::Ltime, "", "2024/01/02 03:04:05 msg\n"},
        {Logger::Ldate | Logger::Ltime | Logger::LUTC, "pid=812\t", "pid=812\t2024/01/02 03:04:05 msg\n"},
        {0, "pid=812\t", "pid=812\tmsg\n"},
    };
    for (const auto& c : cases) {
        log.setFlags(c.flags);
        log.setPrefix(c.prefix);
        EXPECT_EQ(log.formatLine(t, "msg"), c.want) << "flags " << c.flags;
    }
    EXPECT_TRUE(os.civilUtc.empty());  // formatLine takes the time it is given
}

TEST(LoggerFormatLine, Padding) {
    RecordingOs os;
    Logger log(os);
    log.setFlags(Logger::Ldate | Logger::Ltime);
    // The year is zero-padded to four digits and every other field to two.
    EXPECT_EQ(log.formatLine(CivilTime{999, 12, 31, 23, 59, 58}, "x"), "0999/12/31 23:59:58 x\n");
    EXPECT_EQ(log.formatLine(CivilTime{2019, 3, 7, 0, 0, 0}, "x"), "2019/03/07 00:00:00 x\n");
}

// A line feed is added only when the message does not already end with one, so "a\r\n" is kept and
// "a\n\n" keeps both.
TEST(LoggerFormatLine, LineFeed) {
    RecordingOs os;
    Logger log(os);
    log.setFlags(0);
    EXPECT_EQ(log.formatLine({}, ""), "\n");
    EXPECT_EQ(log.formatLine({}, "\n"), "\n");
    EXPECT_EQ(log.formatLine({}, "a"), "a\n");
    EXPECT_EQ(log.formatLine({}, "a\n"), "a\n");
    EXPECT_EQ(log.formatLine({}, "a\n\n"), "a\n\n");
    EXPECT_EQ(log.formatLine({}, "a\nb"), "a\nb\n");
    EXPECT_EQ(log.formatLine({}, "a\r\n"), "a\r\n");
}

TEST(LoggerPrint, DefaultIsLocalDateAndTimeToStandardError) {
    RecordingOs os;  // 2019-03-07 22:05:09 UTC, local time one hour ahead
    Logger log(os);
    log.print("Could not start.");
    EXPECT_EQ(os.stderrText, "2019/03/07 23:05:09 Could not start.\n");
    // With default flags print asks for local time, not UTC.
    EXPECT_EQ(os.civilUtc, std::vector<bool>{false});
}

TEST(LoggerPrint, UtcAndPrefix) {
    RecordingOs os;
    Logger log(os);
    log.setFlags(Logger::Ldate | Logger::Ltime | Logger::LUTC);
    log.setPrefix("pid=812\t");
    log.print("process initialised successfully");
    EXPECT_EQ(os.stderrText, "pid=812\t2019/03/07 22:05:09 process initialised successfully\n");
    EXPECT_EQ(os.civilUtc, std::vector<bool>{true});
}

TEST(LoggerPrint, WholeSecondsOnlyNeverRoundedUp) {
    RecordingOs os;
    // Nanoseconds just under the next second are dropped, not rounded up to 22:05:10.
    os.clock = {1551996309, 999999900};
    Logger log(os);
    log.setFlags(Logger::Ldate | Logger::Ltime | Logger::LUTC);
    log.print("x");
    EXPECT_EQ(os.stderrText, "2019/03/07 22:05:09 x\n");
}

TEST(LoggerPrint, NoDoubleLineFeed) {
    RecordingOs os;
    Logger log(os);
    // The message's own line feed is not doubled.
    log.print("process (5) killed\n");
    log.print("Started.");
    EXPECT_EQ(os.stderrText, "2019/03/07 23:05:09 process (5) killed\n2019/03/07 23:05:09 Started.\n");
}

TEST(LoggerPrint, OneWritePerLine) {
    RecordingOs os;
    RecordingOutput out;
    Logger log(os);
    log.setPrefix("pid=812\t");
    // After setOutput, lines go only to the new output.
    log.setOutput(out);
    log.print("first");
    log.printf("%s (%d) %s\n", "process", 4711, "killed");
    log.printf("%d is still running", -3);
    EXPECT_EQ(out.writes, (std::vector<std::string>{"pid=812\t2019/03/07 23:05:09 first\n",
                                                    "pid=812\t2019/03/07 23:05:09 process (4711) killed\n",
                                                    "pid=812\t2019/03/07 23:05:09 -3 is still running\n"}));
    EXPECT_EQ(os.stderrText, "");  // nothing went to standard error after setOutput
}

TEST(LoggerPrint, LongLineIsOneWrite) {
    RecordingOs os;
    RecordingOutput out;
    Logger log(os);
    log.setFlags(0);
    log.setOutput(out);
    const std::string longText(5000, 'y');
    // A 5000-byte line arrives whole in one write.
    log.printf("%s", longText.c_str());
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0], longText + "\n");
}

TEST(LoggerPrint, FailedWriteIsIgnored) {
    RecordingOs os;
    RecordingOutput out;
    out.fail = true;
    Logger log(os);
    log.setOutput(out);
    log.print("lost");
    log.print("lost too");
    EXPECT_EQ(out.writes.size(), 2u);  // one attempt each, no retry
    out.fail = false;
    log.print("kept");
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[2], "2019/03/07 23:05:09 kept\n");
    EXPECT_EQ(os.stderrText, "");
}

// A FakeOs log file: the dropped line leaves no trace between the two kept ones.
TEST(LoggerPrint, FailedLogFileWriteWithFakeOs) {
    RecordingOs os;
    auto [file, err] = os.openLogFile("C:\\App\\durnel.log");
    ASSERT_FALSE(err);
    Logger log(os);
    log.setOutput(*file);
    log.print("one");
    os.logWritesFail = true;
    log.print("dropped");
    os.logWritesFail = false;
    log.print("two");
    EXPECT_EQ(os.log("C:\\App\\durnel.log"), "2019/03/07 23:05:09 one\n2019/03/07 23:05:09 two\n");
}

TEST(LoggerFatal, WritesTheLineThenExitsWithStatusOne) {
    RecordingOs os;
    Logger log(os);
    log.setFlags(Logger::Ldate | Logger::Ltime | Logger::LUTC);
    log.setPrefix("pid=812\t");
    // fatal never returns; runToExit gives the status from the fake exit as an optional, 1 here.
    EXPECT_EQ(runToExit([&] { log.fatal("cannot start"); }), 1);
    EXPECT_EQ(os.stderrText, "pid=812\t2019/03/07 22:05:09 cannot start\n");
    ASSERT_FALSE(os.journal.empty());
    EXPECT_EQ(os.journal.back(), "exit 1");
}

TEST(LoggerFatal, ExitsEvenWhenTheWriteFails) {
    RecordingOs os;
    RecordingOutput out;
    out.fail = true;
    Logger log(os);
    log.setOutput(out);
    // The line is attempted once, and the exit still follows.
    EXPECT_EQ(runToExit([&] { log.fatal("x\n"); }), 1);
    EXPECT_EQ(out.writes, std::vector<std::string>{"2019/03/07 23:05:09 x\n"});
}

}  // namespace
