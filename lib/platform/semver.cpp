// Semantic Versioning 2.0.0 with MAJOR, MINOR, PATCH and numeric pre-release
// identifiers limited to unsigned 64 bits.
#include "platform/semver.h"

#include <algorithm>

namespace platform::semver {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits and hyphen only. A dot never reaches this test because the callers split at dots
// first.
bool isIdentChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isDigit);
}

// Digits only, not empty, no leading zero unless exactly "0", at most 2^64 - 1.
std::optional<uint64_t> parseNumber(std::string_view s) {
    if (s.empty() || !allDigits(s)) return std::nullopt;
    // A leading zero is refused, so "01" fails while "0" passes; this keeps canonical's to_string
    // output equal to the parsed name.
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // This trips exactly when v * 10 + d would pass UINT64_MAX. For "18446744073709551616", v
        // is 1844674407370955161 before the last digit 6, which is above (UINT64_MAX - 6) / 10 =
        // 1844674407370955160, so it fails.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Splits at every "."; empty pieces are kept (and rejected by the callers).
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> out;
    // With no dot there is one piece; "a..b" gives a, an empty piece and b, and a trailing dot
    // gives a trailing empty piece.
    for (;;) {
        const size_t dot = s.find('.');
        if (dot == std::string_view::npos) {
            out.push_back(s);
            return out;
        }
        out.push_back(s.substr(0, dot));
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<Version> parse(std::string_view name) {
    if (name.empty()) return std::nullopt;

    const size_t dot1 = name.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    const size_t dot2 = name.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;

    Version v;
    const auto major = parseNumber(name.substr(0, dot1));
    if (!major) return std::nullopt;
    const auto minor = parseNumber(name.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!minor) return std::nullopt;
    v.major = *major;
    v.minor = *minor;

    std::string_view rest = name.substr(dot2 + 1);

    std::vector<std::string_view> buildIds;
    // Build metadata is cut at the first "+" before the pre-release is looked for, so the hyphen
    // in 1.0.0+a-b stays in the build identifier.
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        buildIds = splitDots(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }

    std::vector<std::string_view> preIds;
    // Only the first "-" starts the pre-release; later hyphens stay in identifiers, so 1.0.0-x-y
    // has the single identifier x-y.
    if (const size_t minus = rest.find('-'); minus != std::string_view::npos) {
        preIds = splitDots(rest.substr(minus + 1));
        rest = rest.substr(0, minus);
    }

    const auto patch = parseNumber(rest);
    if (!patch) return std::nullopt;
    v.patch = *patch;

    // An empty list means no "-" or "+"; a "-" or "+" with nothing after it
    // gives one empty identifier, which is rejected.
    for (std::string_view id : preIds) {
        if (id.empty()) return std::nullopt;
        PrereleaseId p;
        // An all-digit identifier is numeric or nothing: "01", or a value above 2^64 - 1, rejects
        // the whole name instead of being kept as text.
        if (allDigits(id)) {
            const auto value = parseNumber(id);
            if (!value) return std::nullopt;
            p.numeric = true;
            p.value = *value;
        } else {
            if (!std::all_of(id.begin(), id.end(), isIdentChar)) return std::nullopt;
            p.text = std::string(id);
        }
        v.pre.push_back(std::move(p));
    }

    for (std::string_view id : buildIds) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentChar)) return std::nullopt;
        v.build.emplace_back(id);
    }
    return v;
}

// Build metadata is never read, so 1.0.0+a and 1.0.0+b compare equal.
int compare(const Version& a, const Version& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;

    if (a.pre.empty() || b.pre.empty()) {
        // A release is above each of its pre-releases.
        if (a.pre.empty() && b.pre.empty()) return 0;
        return a.pre.empty() ? 1 : -1;
    }

    const size_t shared = std::min(a.pre.size(), b.pre.size());
    for (size_t i = 0; i < shared; i++) {
        const PrereleaseId& x = a.pre[i];
        const PrereleaseId& y = b.pre[i];
        // Numeric identifiers rank below alphanumeric ones, so 1.0.0-1 < 1.0.0-a.
        if (x.numeric != y.numeric) return x.numeric ? -1 : 1;
        if (x.numeric) {
            if (int c = cmp(x.value, y.value)) return c;
        } else {
            // std::string compares bytes as unsigned char; a proper prefix is lower.
            const int c = x.text.compare(y.text);
            if (c != 0) return c < 0 ? -1 : 1;
        }
    }
    // When every shared identifier is equal, the longer list is higher, so 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return cmp(a.pre.size(), b.pre.size());
}

std::string canonical(const Version& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                    std::to_string(v.patch);
    for (size_t i = 0; i < v.pre.size(); i++) {
        s += i == 0 ? '-' : '.';
        // Numeric identifiers are printed by to_string, which writes no leading zero and so
        // matches what parse accepts.
        s += v.pre[i].numeric ? std::to_string(v.pre[i].value) : v.pre[i].text;
    }
    for (size_t i = 0; i < v.build.size(); i++) {
        s += i == 0 ? '+' : '.';
        s += v.build[i];
    }
    return s;
}

}  // namespace platform::semver
