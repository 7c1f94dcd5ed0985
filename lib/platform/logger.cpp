/*
 * Builds each log line from the prefix, an optional date and time, and the message, then hands it
 * to the current output in one write. printf formats with text::vformat first, and fatal prints
 * and then exits with status 1.
 */
#include "platform/logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace platform {

Logger::Logger(Os& os) : os_(os), out_(&os.standardError()) {}

std::string Logger::formatLine(const CivilTime& t, std::string_view msg) const {
    std::string line = prefix_;
    char buf[80];
    if (flags_ & Ldate) {
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d ", t.year, t.month, t.day);
        line += buf;
    }
    if (flags_ & Ltime) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
        line += buf;
    }
    line.append(msg);
    // "done" gets a line feed appended, while "done\n" is kept as it is, so each print ends
    // exactly one line.
    if (msg.empty() || msg.back() != '\n') line += '\n';
    return line;
}

void Logger::print(std::string_view msg) {
    CivilTime t;
    // The clock is read only when a date or time flag is set; otherwise formatLine never reads the
    // default t.
    if (flags_ & (Ldate | Ltime)) t = os_.civil(os_.now(), (flags_ & LUTC) != 0);
    const std::string line = formatLine(t, msg);
    (void)out_->write(line);  // a failed write is dropped
}

void Logger::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string msg = text::vformat(fmt, args);
    va_end(args);
    print(msg);
}

void Logger::fatal(std::string_view msg) {
    print(msg);
    os_.exit(1);
    std::_Exit(1);  // not reached: exit() does not return
}

}  // namespace platform
