/*
 * Checks parsing, canonical text and precedence of semantic-version strings. parse turns text into
 * a Version, or returns empty on any deviation. The Version holds numeric major, minor and patch,
 * prerelease identifiers and build identifiers. canonical writes a Version back as text, and
 * compare gives a signed result for precedence. Sorting with compare reproduces the newest-first
 * order in which version folders are tried.
 */
#include "platform/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace semver = platform::semver;

namespace {

const std::string kMaxU64 = "18446744073709551615";  // 2^64 - 1
const std::string kTwoTo64 = "18446744073709551616";  // 2^64

// Accepted names; the canonical text equals the name.
TEST(SemverParse, AcceptedNamesAndCanonicalText) {
    // Each name must parse and print back unchanged, so canonical keeps build metadata and leading
    // zeros inside alphanumeric identifiers such as "00a".
    const std::vector<std::string> names = {
        "0.0.0",
        "10.20.30",
        "1.2.3-0",
        "1.2.3-0a",
        "1.2.3+001",
        "1.0.0-a-b",
        "1.0.0--",
        "1.0.0-a+b-c",
        "1.2.3-x-y.7+build.5-z",
        kMaxU64 + ".0.0",
        "1.0.0+" + std::string("1234567890123456789012345"),
        // Further accepted forms.
        "0." + kMaxU64 + "." + kMaxU64,
        "1.2.3-" + kMaxU64,
        "1.2.3-" + kTwoTo64 + "a",  // alphanumeric: no numeric limit
        "1.2.3-00a.0",
        "1.0.0-alpha.1+exp.sha.5114f85",
        "1.0.0+21AF26D3---117B344092BD",
        "1.0.0-ALPHA.Beta.zZ9",
        "2.4.1",
        "1.0.0-rc.1+b.01",
        "1.0.0+-",
        "1.0.0-0.0.0",
    };
    for (const auto& name : names) {
        const auto v = semver::parse(name);
        ASSERT_TRUE(v.has_value()) << name;
        EXPECT_EQ(semver::canonical(*v), name) << name;
    }
}

TEST(SemverParse, Fields) {
    // A numeric prerelease identifier carries its value and empty text, and an alphanumeric one
    // carries its text and value 0. Build identifiers are split only on dots, so "5-z" stays
    // whole.
    const auto v = semver::parse("1.2.3-x-y.7+build.5-z");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    ASSERT_EQ(v->pre.size(), 2u);
    EXPECT_FALSE(v->pre[0].numeric);
    EXPECT_EQ(v->pre[0].text, "x-y");
    EXPECT_EQ(v->pre[0].value, 0u);
    EXPECT_TRUE(v->pre[1].numeric);
    EXPECT_EQ(v->pre[1].value, 7u);
    EXPECT_EQ(v->pre[1].text, "");
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "5-z"}));

    // Each numeric field, including a numeric prerelease identifier, must hold the full unsigned
    // 64-bit range.
    const auto m = semver::parse(kMaxU64 + "." + kMaxU64 + "." + kMaxU64 + "-" + kMaxU64);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->major, UINT64_MAX);
    EXPECT_EQ(m->minor, UINT64_MAX);
    EXPECT_EQ(m->patch, UINT64_MAX);
    EXPECT_EQ(m->pre.at(0).value, UINT64_MAX);

    // The first "+" ends the prerelease, so the hyphen after it belongs to the build identifier
    // "b-c".
    const auto a = semver::parse("1.0.0-a+b-c");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->pre.size(), 1u);
    EXPECT_EQ(a->pre[0].text, "a");
    EXPECT_EQ(a->build, (std::vector<std::string>{"b-c"}));

    const auto r = semver::parse("0.0.0");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->pre.empty());
    EXPECT_TRUE(r->build.empty());
}

// Rejected names.
TEST(SemverParse, RejectedNames) {
    // Rejected names include leading zeros in a numeric field or numeric identifier, empty
    // identifiers, a second "+", a leading "v", signs, whitespace, non-ASCII bytes, characters
    // other than letters, digits and hyphen, and numbers above 2^64 - 1. The explicit length 6
    // keeps the NUL inside one string. "1.2.3-00" fails as a numeric identifier, while "1.2.3-00a"
    // passes as an alphanumeric one.
    const std::vector<std::string> names = {
        "",
        "1.2",
        "1",
        "1.2.3.4",
        "1..3",
        ".1.2",
        "1.2.",
        "01.2.3",
        "1.00.0",
        "1.0.00",
        "00.0.0",
        "1.2.3-01",
        "1.2.3-00",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-+b",
        "1.2.3-a..b",
        "1.2.3-.a",
        "1.2.3-a.",
        "1.2.3+a..b",
        "1.2.3+.a",
        "1.2.3+a.",
        "1.2.3+b+c",
        "1.2.3-a_b",
        "1.2.3-\xc3\xa9",  // é
        "1.2.3+\xc3\xa9",
        "\xc3\xa9.2.3",
        "latest",
        "v1.2.3",
        "V1.2.3",
        "+1.2.3",
        "-1.2.3",
        "1.-2.3",
        "1.2.+3",
        " 1.2.3",
        "1.2.3 ",
        "1.2 .3",
        "1.2.3- a",
        "1.2.3\t",
        "0x1.2.3",
        "1.2.3-a b",
        "1,2,3",
        "1.2.3_4",
        "1.2.3-a/b",
        std::string("1.2.3\0", 6),
        kTwoTo64 + ".0.0",
        "0." + kTwoTo64 + ".0",
        "0.0." + kTwoTo64,
        "1.2.3-" + kTwoTo64,
        "99999999999999999999.0.0",
        "1.2.3-" + std::string("1000000000000000000000000"),
    };
    for (const auto& name : names) EXPECT_FALSE(semver::parse(name).has_value()) << "[" << name << "]";
}

// Parses a name the test expects to be valid. A failure is recorded, but a default Version is
// returned so the remaining checks still run.
semver::Version v(const std::string& name) {
    auto parsed = semver::parse(name);
    EXPECT_TRUE(parsed.has_value()) << name;
    return parsed.value_or(semver::Version{});
}

// Reduces compare's result to -1, 0 or 1, since the tests check only its sign: sign(-7) is 0 - 1 =
// -1.
int sign(int x) { return (x > 0) - (x < 0); }

TEST(SemverCompare, PairsInAscendingOrder) {
    // Each entry is strictly below the next (SemVer 2.0.0 section 11 and ours).
    const std::vector<std::string> ascending = {
        "0.0.0",
        "0.9.0",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-999",
        "1.0.0-0a",
        "1.0.0-ALPHA",
        "1.0.0-Z",
        "1.0.0-a",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-alpha-1",  // "alpha" is a proper prefix of "alpha-1"
        "1.0.0-alpha1",   // "-" is below the digits
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc",
        "1.0.0-rc.1",
        "1.0.0-rc1",
        "1.0.0",
        "1.0.1-0",
        "1.0.1",
        "1.9.0",
        "1.9.9",
        "1.10.0",
        "2.0.0-rc.1",
        "2.0.0",
        "10.0.0",
        kMaxU64 + ".0.0",
    };
    // Every ordered pair is compared, including each entry with itself. This checks that equal
    // input gives 0 and that swapping the arguments flips the sign. Numeric identifiers sort
    // before alphanumeric ones ("999" before "0a"), and alphanumeric ones sort by ASCII, so "Z"
    // comes before "a".
    for (size_t i = 0; i < ascending.size(); i++) {
        for (size_t j = 0; j < ascending.size(); j++) {
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(sign(semver::compare(v(ascending[i]), v(ascending[j]))), want)
                << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(SemverCompare, BuildMetadataNeverTakesPart) {
    const std::vector<std::pair<std::string, std::string>> equal = {
        {"1.0.0", "1.0.0+b"},
        {"1.0.0+a", "1.0.0+b"},
        {"1.0.0+zzz", "1.0.0+000.1"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1+y.z"},
        {"1.0.0-rc.1", "1.0.0-rc.1+1"},
    };
    for (const auto& [a, b] : equal) {
        EXPECT_EQ(semver::compare(v(a), v(b)), 0) << a << " vs " << b;
        // The reversed order is checked too, so the equality must hold in both directions.
        EXPECT_EQ(semver::compare(v(b), v(a)), 0) << b << " vs " << a;
    }
    // Build metadata cannot lift a prerelease above its release.
    EXPECT_LT(semver::compare(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa")), 0);
}

TEST(SemverCompare, NumbersAreUnsigned64) {
    // 9223372036854775808 is 2^63, which a signed 64-bit integer cannot hold, so these checks
    // require unsigned storage and comparison.
    EXPECT_GT(semver::compare(v(kMaxU64 + ".0.0"), v("9223372036854775808.0.0")), 0);
    EXPECT_GT(semver::compare(v("9223372036854775808.0.0"), v("9223372036854775807.0.0")), 0);
    EXPECT_GT(semver::compare(v("1.0.0-" + kMaxU64), v("1.0.0-9223372036854775808")), 0);
}

// The order in which accepted versions are tried, sorted
// newest first as the launcher does (Less: strictly higher precedence).
TEST(SemverCompare, OrderTable) {
    struct Row {
        std::vector<std::string> folders;
        std::vector<std::string> tried;
    };
    // A name that fails to parse, like "1.1" in the longest row, is dropped before sorting. An
    // empty list gives an empty order.
    const std::vector<Row> rows = {
        {{"1.9.0", "1.10.0"}, {"1.10.0", "1.9.0"}},
        {{"1.9.9", "2.0.0-rc.1", "2.0.0"}, {"2.0.0", "2.0.0-rc.1", "1.9.9"}},
        {{"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-beta.11", "1.0.0-beta.2"}},
        {{"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha"}},
        {{"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-alpha.1"}},
        {{"1.0.0-1", "1.0.0-alpha"}, {"1.0.0-alpha", "1.0.0-1"}},
        {{"1.0.0-999", "1.0.0-0a"}, {"1.0.0-0a", "1.0.0-999"}},
        {{"1.0.0-Z", "1.0.0-a"}, {"1.0.0-a", "1.0.0-Z"}},
        {{"1.0.0-ALPHA", "1.0.0-alpha"}, {"1.0.0-alpha", "1.0.0-ALPHA"}},
        {{"1.0.0-alpha-1", "1.0.0-alpha1"}, {"1.0.0-alpha1", "1.0.0-alpha-1"}},
        {{"1.0.0-rc", "1.0.0-rc1"}, {"1.0.0-rc1", "1.0.0-rc"}},
        {{"0.9.0", "1.0.0-0", "1.0.0-rc.1", "1.0.0", "1.0.1-0", "1.1"},
         {"1.0.1-0", "1.0.0", "1.0.0-rc.1", "1.0.0-0", "0.9.0"}},
        {{}, {}},
        {{"2.4.1"}, {"2.4.1"}},
    };
    for (const auto& row : rows) {
        // Both input orders give the same result.
        for (bool reversed : {false, true}) {
            std::vector<std::string> folders = row.folders;
            if (reversed) std::reverse(folders.begin(), folders.end());
            std::vector<semver::Version> versions;
            for (const auto& name : folders) {
                if (auto parsed = semver::parse(name)) versions.push_back(*parsed);
            }
            // compare(a, b) > 0 puts higher precedence first. Each row's precedences are distinct,
            // so the unstable std::sort still gives one order for both inputs.
            std::sort(versions.begin(), versions.end(),
                      [](const semver::Version& a, const semver::Version& b) { return semver::compare(a, b) > 0; });
            std::vector<std::string> tried;
            for (const auto& version : versions) tried.push_back(semver::canonical(version));
            EXPECT_EQ(tried, row.tried) << "first folder " << (folders.empty() ? "" : folders[0]);
        }
    }
}

TEST(SemverCompare, EqualPrecedenceGroupsTogether) {
    // 1.0.0 and 1.0.0+b have equal precedence and std::sort is not stable, so either may come
    // first. Only the prerelease's last place is fixed.
    std::vector<semver::Version> versions = {v("1.0.0-rc.1"), v("1.0.0+b"), v("1.0.0")};
    std::sort(versions.begin(), versions.end(),
              [](const semver::Version& a, const semver::Version& b) { return semver::compare(a, b) > 0; });
    ASSERT_EQ(versions.size(), 3u);
    const std::string first = semver::canonical(versions[0]);
    const std::string second = semver::canonical(versions[1]);
    EXPECT_TRUE((first == "1.0.0" && second == "1.0.0+b") || (first == "1.0.0+b" && second == "1.0.0"))
        << first << ", " << second;
    EXPECT_EQ(semver::canonical(versions[2]), "1.0.0-rc.1");
}

}  // namespace
