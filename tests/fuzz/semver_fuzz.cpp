// Semantic versions: what parse accepts round-trips through canonical, and
// compare is a strict weak order in which build metadata never counts.
// The input is one name, and also a list of names, one a line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/semver.h"

namespace semver = platform::semver;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isIdentChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric field: "0" or digits without a leading zero, at most 2^64 - 1
// (20 digits, and then no more than the text of 2^64 - 1).
bool isNumber(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s) {
        if (!isDigit(c)) return false;
    }
    return s.size() < 20 || (s.size() == 20 && s <= "18446744073709551615");
}

// The grammar read left to right, written independently of the parser.
bool grammarAccepts(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    auto field = [&](auto&& charOk) {
        const size_t from = i;
        while (i < n && charOk(s[i])) i++;
        return s.substr(from, i - from);
    };
    for (int k = 0; k < 3; k++) {
        if (!isNumber(field(isDigit))) return false;
        if (k < 2) {
            if (i == n || s[i] != '.') return false;
            i++;
        }
    }
    if (i < n && s[i] == '-') {
        do {
            i++;
            const std::string_view id = field(isIdentChar);
            if (id.empty()) return false;
            bool digits = true;
            for (char c : id) digits = digits && isDigit(c);
            if (digits && !isNumber(id)) return false;
        } while (i < n && s[i] == '.');
    }
    if (i < n && s[i] == '+') {
        do {
            i++;
            if (field(isIdentChar).empty()) return false;
        } while (i < n && s[i] == '.');
    }
    return i == n;
}

int sign(int x) { return (x > 0) - (x < 0); }

std::string withoutBuild(const semver::Version& v) {
    semver::Version copy = v;
    copy.build.clear();
    return semver::canonical(copy);
}

int cmpNumbers(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void checkOne(std::string_view name) {
    const auto v = semver::parse(name);
    FUZZ_CHECK(v.has_value() == grammarAccepts(name));
    if (!v) return;

    const std::string text = semver::canonical(*v);
    FUZZ_CHECK(text == name);
    const auto again = semver::parse(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(semver::compare(*v, *again) == 0);
    FUZZ_CHECK(again->build == v->build);
    FUZZ_CHECK(semver::compare(*v, *v) == 0);

    // Dropping or replacing the build metadata keeps the precedence.
    semver::Version other = *v;
    other.build = {"x", "0"};
    FUZZ_CHECK(semver::compare(*v, other) == 0);
    const auto bare = semver::parse(withoutBuild(*v));
    FUZZ_CHECK(bare.has_value() && bare->build.empty());
    FUZZ_CHECK(semver::compare(*bare, *v) == 0 && semver::compare(*v, *bare) == 0);
}

void checkPair(const semver::Version& a, const semver::Version& b) {
    const int ab = sign(semver::compare(a, b));
    FUZZ_CHECK(ab == -sign(semver::compare(b, a)));
    // Equal precedence means the same text up to the build metadata.
    FUZZ_CHECK((ab == 0) == (withoutBuild(a) == withoutBuild(b)));

    // The core numbers decide first; a release is above its pre-releases.
    int core = cmpNumbers(a.major, b.major);
    if (core == 0) core = cmpNumbers(a.minor, b.minor);
    if (core == 0) core = cmpNumbers(a.patch, b.patch);
    if (core != 0) {
        FUZZ_CHECK(ab == core);
    } else if (a.pre.empty() != b.pre.empty()) {
        FUZZ_CHECK(ab == (a.pre.empty() ? 1 : -1));
    }

    // a with b's build metadata still ranks as a.
    semver::Version rebuilt = a;
    rebuilt.build = b.build;
    FUZZ_CHECK(sign(semver::compare(rebuilt, b)) == ab);
}

void checkTriple(const semver::Version& a, const semver::Version& b, const semver::Version& c) {
    const int ab = sign(semver::compare(a, b));
    const int bc = sign(semver::compare(b, c));
    const int ac = sign(semver::compare(a, c));
    if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0 && (ac < 0) == (ab < 0 || bc < 0));
    if (ab >= 0 && bc >= 0) FUZZ_CHECK(ac >= 0 && (ac > 0) == (ab > 0 || bc > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkOne(input);

    // Few enough lines that the triples stay cheap.
    std::vector<semver::Version> versions;
    size_t from = 0;
    while (from <= input.size() && versions.size() < 8) {
        size_t end = input.find('\n', from);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(from, end - from);
        if (line.size() != input.size()) checkOne(line);
        if (auto v = semver::parse(line)) versions.push_back(std::move(*v));
        from = end + 1;
    }
    for (const auto& a : versions) {
        for (const auto& b : versions) {
            checkPair(a, b);
            for (const auto& c : versions) checkTriple(a, b, c);
        }
    }
    return 0;
}
