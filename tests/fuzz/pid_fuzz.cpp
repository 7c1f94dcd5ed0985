// Process ids from the command line: exactly ^[+-]?[0-9]+$ within int32,
// with the value strtoll reads.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/text.h"

namespace text = platform::text;

namespace {

std::optional<int32_t> reference(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (i == s.size()) return std::nullopt;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    }
    // Only a sign and digits from here on: no NUL, no blanks for strtoll to skip.
    const std::string z(s);
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(z.c_str(), &end, 10);
    if (errno == ERANGE || end != z.c_str() + z.size()) return std::nullopt;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto got = text::parseProcessId(input);
    const auto want = reference(input);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) FUZZ_CHECK(*got == *want);
    return 0;
}
