// Small text helpers shared by the programs and the platform layer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list (which is left unconsumed).
std::string vformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// "true" or "false".
const char* boolText(bool b);

// A process id as written on a command line: optional sign, one or more ASCII
// digits, nothing else, within the signed 32-bit range.
std::optional<int32_t> parseProcessId(std::string_view s);

// One argument quoted by the standard Windows rule, so that the command-line
// splitter gives it back unchanged; quoted only when it holds a blank or a
// tab, or is empty.
std::string quoteArg(std::string_view arg);

// The Windows splitting rule for a command line (argument 0 read up to the
// next blank or the closing quote, later arguments with the backslash and
// quote rules). The programs read their arguments with it, sparing every
// start the load of shell32 that CommandLineToArgvW would bring.
std::vector<std::string> splitCommandLine(std::string_view cmdline);

// UTF-16 <-> UTF-8, lossless for whatever Windows hands us (WTF-8): a
// surrogate pair becomes the four-byte form, an unpaired surrogate its own
// three-byte form (ED A0..BF xx), and both come back unchanged, so a name or
// variable that is not valid UTF-16 still names the same thing. Going back,
// a three-byte surrogate form gives its code unit (two that make a pair give
// the pair); bytes that are no such form, which only a fault of ours or a
// damaged file can hold, become U+FFFD, one for each longest valid beginning.
std::u16string toUtf16(std::string_view s);
std::string toUtf8(std::u16string_view s);

}  // namespace platform::text
