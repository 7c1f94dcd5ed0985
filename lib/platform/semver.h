// Semantic versions (2.0.0 grammar) with numbers limited to 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::semver {

struct PrereleaseId {
    std::string text;     // alphanumeric identifiers only
    uint64_t value = 0;   // numeric identifiers only
    bool numeric = false;
};

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<PrereleaseId> pre;
    std::vector<std::string> build;
};

// The version a name denotes, or nothing when the name breaks any rule.
std::optional<Version> parse(std::string_view name);

// Precedence: negative when a < b, 0 when equal, positive when a > b.
// Build metadata never takes part.
int compare(const Version& a, const Version& b);

// MAJOR.MINOR.PATCH[-pre][+build]; equals the parsed name byte for byte.
std::string canonical(const Version& v);

}  // namespace platform::semver
