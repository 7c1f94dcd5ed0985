// The programs split their command line with our own rule, to spare every
// start the load of shell32; it must give what the system's splitter gives.
#include "platform/support_win32.h"
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

std::vector<std::string> systemSplit(const std::string& line) {
    std::u16string u = platform::text::toUtf16(line);
    std::wstring w(u.begin(), u.end());
    int argc = 0;
    platform::win32::LocalMemory<wchar_t**> argv(CommandLineToArgvW(w.c_str(), &argc));
    std::vector<std::string> out;
    for (int i = 0; argv.valid() && i < argc; ++i) {
        std::wstring a(argv.get()[i]);
        out.push_back(platform::text::toUtf8(std::u16string(a.begin(), a.end())));
    }
    return out;
}

TEST(CommandLine, SplitsAsTheSystemDoes) {
    const char* lines[] = {
        "launcher",
        "C:\\App\\launcher.exe",
        "\"C:\\Program Files\\App\\launcher.exe\"",
        "\"C:\\Program Files\\App\\launcher.exe\" 42 \"C:\\My App\\launcher.exe\"",
        "durnel.exe +42 C:\\App\\launcher.exe extra args",
        "updater.exe \"\" \"\"",
        "updater.exe  42\t\tlauncher  ",
        "a\\\\b\\\\\"c d\" e",
        "x a\\\\\\\"b c\\\\\"",
        "x \"a\"\"b\" c",
        "x \"\"\"\" y",
        "x \"a b",
        "\"C:\\path with \"quote x",
        "x \\\\server\\share\\ \"trailing\\\\\"",
        "x \"tab\there\" caf\xc3\xa9",
    };
    for (const char* line : lines) EXPECT_EQ(platform::text::splitCommandLine(line), systemSplit(line)) << line;
}

}  // namespace
