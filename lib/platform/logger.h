// Time-stamped log lines, one unbuffered write each.
#pragma once

#include <string>
#include <string_view>

#include "os.h"

namespace platform {

class Logger {
public:
    static constexpr int Ldate = 1;
    static constexpr int Ltime = 2;
    static constexpr int LUTC = 32;

    // Date and local time, no prefix, standard error.
    explicit Logger(Os& os);

    void setFlags(int flags) { flags_ = flags; }
    void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }
    void setOutput(Output& out) { out_ = &out; }

    // Prefix, date, time, message, and a line feed unless the message ends
    // in one. A failed write is dropped.
    void print(std::string_view msg);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The line, then exit status 1.
    [[noreturn]] void fatal(std::string_view msg);

    // The whole line for a given time; used by print and by tests.
    std::string formatLine(const CivilTime& t, std::string_view msg) const;

private:
    Os& os_;
    Output* out_;
    int flags_ = Ldate | Ltime;
    std::string prefix_;
};

}  // namespace platform
