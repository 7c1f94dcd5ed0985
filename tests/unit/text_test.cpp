/*
 * Checks the text helpers: printf-style formatting, process-id parsing, command-line quoting and
 * splitting, and conversion between UTF-8 and UTF-16. quoteArg and splitCommandLine are tested
 * together, because each quoted argument must come back unchanged when the line is split. toUtf16
 * and toUtf8 are checked as a pair: valid text round-trips, bad UTF-8 becomes U+FFFD, and lone
 * surrogates get a three-byte form of their own so they survive too.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text = platform::text;

namespace {

using Args = std::vector<std::string>;

TEST(TextFormat, Basics) {
    EXPECT_EQ(text::format("pid=%d\t", 812), "pid=812\t");
    EXPECT_EQ(text::format("%s (%d) %s", "process", -5, "killed"), "process (-5) killed");
    EXPECT_EQ(text::format("%s", ""), "");
    // "%%" prints one percent sign, and a format with no arguments is allowed.
    EXPECT_EQ(text::format("100%%"), "100%");
    EXPECT_EQ(text::format("%u", 4294967295u), "4294967295");
}

TEST(TextFormat, LongResults) {
    // Result lengths run from 2 to 10002 characters, with several near 256, so no size may cut the
    // output short.
    for (size_t n : {size_t{0}, size_t{254}, size_t{255}, size_t{256}, size_t{257}, size_t{10000}}) {
        const std::string long_text(n, 'x');
        EXPECT_EQ(text::format("<%s>", long_text.c_str()), "<" + long_text + ">") << n;
    }
}

TEST(TextBoolText, Values) {
    // boolText returns a C string, so EXPECT_STREQ compares content rather than pointers.
    EXPECT_STREQ(text::boolText(true), "true");
    EXPECT_STREQ(text::boolText(false), "false");
}

TEST(TextParseProcessId, Accepted) {
    // One optional sign and any number of leading zeros are allowed. The whole int32 range is
    // reachable, including INT32_MIN, whose magnitude 2147483648 is one above INT32_MAX.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"+42", 42},
        {"42", 42},
        {"0042", 42},
        {"-42", -42},
        {"007", 7},
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"812", 812},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"000000000000000000002147483647", 2147483647},
        {"-000000000000000000002147483648", INT32_MIN},
    };
    for (const auto& [in, want] : cases) {
        const auto got = text::parseProcessId(in);
        ASSERT_TRUE(got.has_value()) << "[" << in << "]";
        EXPECT_EQ(*got, want) << "[" << in << "]";
    }
}

TEST(TextParseProcessId, Rejected) {
    // Values one past either end of int32 fail, as do blanks, a second or bare sign, hex,
    // exponents, separators and non-ASCII bytes. std::string("4\0", 2) keeps the NUL as a second
    // character, so the whole length must be checked.
    const std::vector<std::string> cases = {
        "2147483648", "-2147483649", "4294967296", "99999999999999999999", " 42", "42 ", "0x2A", "4e2",
        "4,2", "", "+", "-", "+-1", "--1", "++1", "4 2", "42\n", "\t42", "abc", "4.2", "\xd9\xa4",
        std::string("4\0", 2),
    };
    for (const auto& in : cases) EXPECT_FALSE(text::parseProcessId(in).has_value()) << "[" << in << "]";
}

TEST(TextQuoteArg, Forms) {
    EXPECT_EQ(text::quoteArg(""), "\"\"");
    EXPECT_EQ(text::quoteArg("abc"), "abc");
    EXPECT_EQ(text::quoteArg("C:\\App\\launcher.exe"), "C:\\App\\launcher.exe");
    EXPECT_EQ(text::quoteArg("C:\\Program Files\\App\\launcher.exe"), "\"C:\\Program Files\\App\\launcher.exe\"");
    EXPECT_EQ(text::quoteArg("a\tb"), "\"a\tb\"");
    EXPECT_EQ(text::quoteArg("a\"b"), "a\\\"b");
    EXPECT_EQ(text::quoteArg("a\\\"b"), "a\\\\\\\"b");
    EXPECT_EQ(text::quoteArg("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(text::quoteArg("a\\"), "a\\");
    EXPECT_EQ(text::quoteArg("a b\\c"), "\"a b\\c\"");
}

// Arguments that must come back unchanged from the splitter after quoting.
const Args kTricky = {
    "",
    "plain",
    "a b",
    " ",
    "  leading",
    "trailing  ",
    "tab\there",
    "\t",
    "trailing\\",
    "trailing\\\\",
    "blank and trailing\\",
    "blank and trailing\\\\\\",
    "\\",
    "\\\\",
    "\"",
    "\"\"",
    "\"\"\"",
    "a\"b",
    "a\\\"b",
    "a\\\\\"b",
    "\"quoted\"",
    "\"quoted with blank\"",
    "blank \"and\" quotes",
    "ends with quote \"",
    "ends with backslash quote \\\"",
    "\\\"",
    "C:\\Program Files\\App\\",
    "C:\\Program Files\\App\\launcher.exe",
    "\\\\srv\\share\\x y",
    "caf\xc3\xa9 \xe2\x82\xac",
    "a\\b\\\\c",
    "back\\\\\\\"slash",
    "\"a b\" \"c d\"",
};

TEST(TextQuoteArg, RoundTripsThroughSplitter) {
    for (const auto& arg : kTricky) {
        // The "prog.exe " prefix makes the argument split as a later argument, not under the
        // argument-0 rules.
        const std::string line = "prog.exe " + text::quoteArg(arg);
        const Args got = text::splitCommandLine(line);
        EXPECT_EQ(got, (Args{"prog.exe", arg})) << "[" << arg << "] as [" << line << "]";
    }
}

TEST(TextQuoteArg, RoundTripsAllTogether) {
    std::string line = "prog.exe";
    // With every argument on one line, each quoted argument must also end exactly where it should
    // and leave its neighbour alone.
    for (const auto& arg : kTricky) line += " " + text::quoteArg(arg);
    Args want = {"prog.exe"};
    want.insert(want.end(), kTricky.begin(), kTricky.end());
    EXPECT_EQ(text::splitCommandLine(line), want) << line;
}

TEST(TextQuoteArg, PathAsArgumentZero) {
    // The process start writes the path alone; it comes back as argument 0.
    for (const std::string p : {"C:\\App\\launcher.exe", "C:\\Program Files\\App\\launcher.exe", "launcher",
                                "sub dir\\launcher.exe", "C:\\a\tb\\x.exe", ".\\launcher.exe"}) {
        // Argument 0 is read with literal backslashes. This holds because none of these paths
        // contains a quote or ends in a backslash, the only places where quoteArg adds
        // backslashes.
        EXPECT_EQ(text::splitCommandLine(text::quoteArg(p)), (Args{p})) << p;
    }
}

TEST(TextSplitCommandLine, Table) {
    struct Case {
        std::string line;
        Args want;
    };
    // In argument 0, a leading quote runs to the next quote and ends the argument there. Otherwise
    // argument 0 runs to the first blank or tab, keeping any quotes, and its backslashes are
    // always literal. In later arguments, 2n backslashes before a quote give n backslashes and
    // toggle quoting. 2n + 1 give n backslashes and a literal quote, so a\\\"b gives a\"b. A
    // leading blank gives an empty argument 0.
    const std::vector<Case> cases = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog  a\t\tb  ", {"prog", "a", "b"}},
        {"prog\ta", {"prog", "a"}},
        {" a b", {"", "a", "b"}},
        {"prog ", {"prog"}},
        // Argument 0: read plainly.
        {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        {"\"C:\\a\\\"b c", {"C:\\a\\", "b", "c"}},
        {"C:\\a\\\"b c", {"C:\\a\\\"b", "c"}},
        {"a\"b c\" d", {"a\"b", "c d"}},
        {"\"unterminated a b", {"unterminated a b"}},
        {"\"\" a", {"", "a"}},
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
        // Later arguments (Microsoft's examples).
        {"p \"abc\" d e", {"p", "abc", "d", "e"}},
        {"p a\\\\b d\"e f\"g h", {"p", "a\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        // Backslashes not before a quote are literal.
        {"p a\\b\\\\c\\", {"p", "a\\b\\\\c\\"}},
        {"p \"a b\\\\\"", {"p", "a b\\"}},
        {"p \"a b\\\"\"", {"p", "a b\""}},
        // Empty arguments.
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\"", {"p", "", ""}},
        {"p \"\"\"\"", {"p", "\""}},
        // "" inside quotes: a literal quote, and the quoting ends.
        {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},
        {"p a\"b\"\" c d", {"p", "ab\"", "c", "d"}},
        {"p \"\"\"a b\"\"\"", {"p", "\"a", "b\""}},
        // Quotes in the middle of an argument.
        {"p ab\"c d\"ef", {"p", "abc def"}},
        {"p \"unterminated a b", {"p", "unterminated a b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::splitCommandLine(c.line), c.want) << "[" << c.line << "]";
}

TEST(TextUtf, RoundTrip) {
    // Includes the first and last code points of each UTF-8 length, U+0080 through U+10FFFF. The
    // embedded NUL is built with an explicit length so it is kept.
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"", u""},
        {"Tavrino.exe", u"Tavrino.exe"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", u"\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
        {"\xf0\x9d\x84\x9e", u"\U0001D11E"},
        {"\xf0\x9f\x98\x80 x", u"\U0001F600 x"},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {"\xef\xbf\xbf", u"\uFFFF"},
        {"\xc2\x80", u"\u0080"},
        {"\xdf\xbf", u"\u07FF"},
        {"\xe0\xa0\x80", u"\u0800"},
        {"\xf0\x90\x80\x80", u"\U00010000"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"C:\\Program Files\\\xd0\x9f\\\xf0\x9f\x98\x80.exe", u"C:\\Program Files\\\u041f\\\U0001F600.exe"},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(text::toUtf16(utf8), utf16) << utf8;
        EXPECT_EQ(text::toUtf8(utf16), utf8) << utf8;
        EXPECT_EQ(text::toUtf8(text::toUtf16(utf8)), utf8) << utf8;
    }
}

TEST(TextUtf, InvalidUtf8BecomesReplacement) {
    const std::u16string R = u"\uFFFD";
    // A sequence cut short gives a single replacement for the whole fragment. An overlong form,
    // one above U+10FFFF, or a stray byte gives one replacement per byte.
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"\xff", R},
        {"a\xffz", u"a" + R + u"z"},
        {"\x80", R},
        {"\xbf\x80", R + R},
        {"\xe2\x82", R},            // cut short: one replacement
        {"\xe2\x82z", R + u"z"},
        {"\xf0\x9f\x98", R},
        {"\xf0\x9f", R},
        {"\xc3", R},
        {"\xc0\xaf", R + R},        // overlong
        {"\xc1\xbf", R + R},
        {"\xe0\x80\xaf", R + R + R},
        {"\xf0\x80\x80\xaf", R + R + R + R},
        {"\xed\x9f\xbf", u"\uD7FF"},
        {"\xed\xa0", R},  // a surrogate's form cut short
        {"\xed\xc0\x80", R + R + R},
        {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xf5\x80\x80\x80", R + R + R + R},
        {"\xc3\xa9\xc3", u"\u00e9" + R},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::toUtf16(in), want);
}

TEST(TextUtf, UnpairedSurrogatesKeepTheirOwnForm) {
    const char16_t hi = 0xD83D, lo = 0xDE00;  // U+1F600 as a pair
    // Each lone surrogate gets three bytes of its own, and toUtf16 must read those bytes back to
    // the same unit. A high unit followed by a low one is a real pair and takes the four-byte form
    // wherever it sits.
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {{char16_t(0xD800)}, "\xed\xa0\x80"},
        {{char16_t(0xDBFF)}, "\xed\xaf\xbf"},
        {{char16_t(0xDC00)}, "\xed\xb0\x80"},
        {{char16_t(0xDFFF)}, "\xed\xbf\xbf"},
        {{lo, hi}, "\xed\xb8\x80\xed\xa0\xbd"},  // the wrong order is no pair
        {{u'a', hi}, "a\xed\xa0\xbd"},
        {{hi, u'a'}, "\xed\xa0\xbd" "a"},
        {{hi, hi, lo}, "\xed\xa0\xbd\xf0\x9f\x98\x80"},
        {{hi, lo, lo}, "\xf0\x9f\x98\x80\xed\xb8\x80"},
        {{u'X', u'=', hi, u';', u'C', u':', u'\\', lo}, "X=\xed\xa0\xbd;C:\\\xed\xb8\x80"},
    };
    for (const auto& [utf16, wtf8] : cases) {
        EXPECT_EQ(text::toUtf8(utf16), wtf8) << wtf8;
        EXPECT_EQ(text::toUtf16(wtf8), utf16) << wtf8;
    }
}

TEST(TextUtf, EveryCodeUnitAndPairComesBack) {
    // The counter is char32_t because a char16_t counter could never pass 0xFFFF, and the loop
    // would never end. ASSERT stops at the first failing unit instead of reporting thousands.
    for (char32_t u = 0; u <= 0xFFFF; u++) {
        const std::u16string one(1, static_cast<char16_t>(u));
        ASSERT_EQ(text::toUtf16(text::toUtf8(one)), one) << std::hex << uint32_t{u};
        // Framing with 'a' and 'z' checks that a unit's bytes neither swallow nor change their
        // neighbours.
        const std::u16string framed{u'a', static_cast<char16_t>(u), u'z'};
        ASSERT_EQ(text::toUtf16(text::toUtf8(framed)), framed) << std::hex << uint32_t{u};
    }
    // Surrogates and their neighbours in every order of two.
    const std::vector<char16_t> edges = {0xD7FF, 0xD800, 0xD801, 0xDBFE, 0xDBFF,
                                         0xDC00, 0xDC01, 0xDFFE, 0xDFFF, 0xE000};
    for (char16_t a : edges) {
        for (char16_t b : edges) {
            const std::u16string two{a, b};
            const std::string wtf8 = text::toUtf8(two);
            const auto shown = std::to_string(a) + " " + std::to_string(b);
            EXPECT_EQ(text::toUtf16(wtf8), two) << shown;
            const bool pair = a >= 0xD800 && a <= 0xDBFF && b >= 0xDC00 && b <= 0xDFFF;
            // Only a high unit followed by a low one joins into four bytes. Every other order,
            // including low before high, stays as two three-byte forms.
            EXPECT_EQ(wtf8.size(), pair ? 4u : 6u) << shown;  // each edge alone takes three bytes
        }
    }
}

TEST(TextUtf, SurrogateFormsThatMakeAPairJoin) {
    // Never written by toUtf8, which writes a pair in the four-byte form;
    // read, the two units make the pair.
    EXPECT_EQ(text::toUtf16("\xed\xa0\xbd\xed\xb8\x80"), u"\U0001F600");
    // This is the one input here whose bytes do not survive the round trip unchanged.
    EXPECT_EQ(text::toUtf8(text::toUtf16("\xed\xa0\xbd\xed\xb8\x80")), "\xf0\x9f\x98\x80");
}

}  // namespace
