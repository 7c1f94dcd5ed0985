// Command lines: an argument quoted by quoteArg splits back into exactly
// itself, alone or among others; so does argument 0 of a start. The input is a list of arguments
// separated by NUL bytes (an argument never holds one).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/exec.h"
#include "platform/text.h"

namespace text = platform::text;

namespace {

using Args = std::vector<std::string>;

bool has(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

void checkAlone(const std::string& arg) {
    const std::string quoted = text::quoteArg(arg);
    FUZZ_CHECK(text::splitCommandLine("x " + quoted) == (Args{"x", arg}));
    FUZZ_CHECK(text::splitCommandLine("x\t\t" + quoted + " ") == (Args{"x", arg}));
    // Left as it is unless it holds a blank, a tab or a quote, or is empty.
    if (!arg.empty() && !has(arg, std::string_view(" \t\"", 3))) FUZZ_CHECK(quoted == arg);
    // As argument 0 (a program path: no quotes, no trailing backslash).
    if (!has(arg, "\"") && (arg.empty() || arg.back() != '\\')) {
        FUZZ_CHECK(text::splitCommandLine(quoted) == (Args{arg}));
    }
    // As the command line of a start: argument 0 comes back unchanged, and
    // outside quotes it holds nothing cmd.exe would act on.
    for (const char* file : {"x.exe", "x.bat"}) {
        auto [line, err] = platform::exec::commandLine(arg, file);
        if (err) {
            FUZZ_CHECK(has(arg, "\"") || (file[2] == 'b' && has(arg, "%!")));
            continue;
        }
        FUZZ_CHECK(text::splitCommandLine(line) == (Args{arg}));
        FUZZ_CHECK(line.front() == '"' || !has(line, std::string_view(" \t&|<>()^%!,;=/@", 16)));
    }
}

// Whatever a line splits into, quoting the pieces again gives them back.
void checkResplit(std::string_view line) {
    const Args args = text::splitCommandLine(line);
    if (args.size() < 2) return;
    std::string again = "x";
    for (size_t i = 1; i < args.size(); i++) again += " " + text::quoteArg(args[i]);
    Args want = args;
    want[0] = "x";
    FUZZ_CHECK(text::splitCommandLine(again) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    Args args;
    size_t from = 0;
    for (;;) {
        const size_t nul = input.find('\0', from);
        args.emplace_back(input.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos) break;
        from = nul + 1;
    }

    std::string line = "x";
    for (size_t i = 0; i < args.size(); i++) {
        checkAlone(args[i]);
        line += i % 2 == 0 ? " " : " \t ";
        line += text::quoteArg(args[i]);
    }
    Args want = {"x"};
    want.insert(want.end(), args.begin(), args.end());
    FUZZ_CHECK(text::splitCommandLine(line) == want);

    checkResplit(input);
    return 0;
}
