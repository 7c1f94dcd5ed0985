/*
 * Formats printf-style text into a std::string, parses a signed 32-bit process id, quotes and
 * splits Windows command lines, and converts between UTF-8 and UTF-16. quoteArg escapes
 * backslashes and quotes by the same rules that splitCommandLine's later-argument loop undoes.
 * toUtf8 writes a lone surrogate as its three-byte form, and toUtf16 turns that form back into the
 * same code unit. Both converters build their output through the private appendUtf8 and
 * appendUtf16, and no function keeps state between calls.
 */
#include "platform/text.h"

#include <cstdio>

namespace platform::text {

// A 256-byte stack buffer is tried first; when it is too small, vsnprintf still returns the full
// length, so one more call with exactly n + 1 bytes fits the text.
std::string vformat(const char* fmt, va_list args) {
    char small[256];
    va_list ap;
    // Each vsnprintf call gets its own copy because using a va_list consumes it; this is what
    // leaves the caller's args unconsumed.
    va_copy(ap, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    // A 255-character result fits (n is 255, below 256); one of 256 characters takes the next
    // path.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));

    if (n >= 0) {
        // The extra byte takes the null that vsnprintf writes, and the resize then drops it.
        std::string out(static_cast<size_t>(n) + 1, '\0');
        va_copy(ap, args);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        va_end(ap);
        out.resize(static_cast<size_t>(n));
        return out;
    }

    // A C library that reports truncation with -1 (the old Microsoft one):
    // grow until the text fits, within reason.
    for (size_t size = 2 * sizeof small; size <= (size_t{1} << 26); size *= 2) {
        // Sizes run 512, 1024 and on up to 2^26 bytes, and a -1 is read as still too small.
        std::string out(size, '\0');
        va_copy(ap, args);
        const int m = std::vsnprintf(out.data(), out.size(), fmt, ap);
        va_end(ap);
        if (m >= 0 && static_cast<size_t>(m) < size) {
            out.resize(static_cast<size_t>(m));
            return out;
        }
    }
    // A text that never fits in 2^26 bytes, or a format that keeps returning -1, ends as an empty
    // string.
    return std::string();
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

std::optional<int32_t> parseProcessId(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // The negative bound is one larger because -2147483648 fits in int32_t and 2147483648 does
    // not; v is 64-bit, so one more digit cannot overflow it before this check.
    const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > limit) return std::nullopt;
    }
    // For "-2147483648", negating v gives INT32_MIN exactly. A lone "+" or "-" has already failed
    // at the empty check.
    return static_cast<int32_t>(negative ? -v : v);
}

std::string quoteArg(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    bool needsBackslash = false;
    bool hasSpace = false;
    for (char c : arg) {
        if (c == '"' || c == '\\') needsBackslash = true;
        if (c == ' ' || c == '\t') hasSpace = true;
    }
    // Words with no blank, quote or backslash come back as they are.
    if (!needsBackslash && !hasSpace) return std::string(arg);
    std::string out;
    out.reserve(arg.size() + 8);
    if (!needsBackslash) {
        out += '"';
        out.append(arg);
        out += '"';
        return out;
    }
    // A backslash is doubled only before a quote or the closing quote, so C:\dir, with no blank,
    // comes back unchanged.
    if (hasSpace) out += '"';
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            slashes++;
        } else if (c == '"') {
            // The backslashes before a quote are doubled, and the quote escaped.
            out.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (hasSpace) {
        out.append(slashes, '\\');  // so the closing quote stays a quote
        out += '"';
    }
    return out;
}

std::vector<std::string> splitCommandLine(std::string_view cmd) {
    std::vector<std::string> args;
    if (cmd.empty()) return args;
    const size_t n = cmd.size();
    size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

    // Argument 0: up to the closing quote, or up to the first blank; no escapes.
    std::string arg0;
    // Argument 0 keeps backslashes as they are, so "C:\dir\p.exe" gives C:\dir\p.exe.
    if (cmd[0] == '"') {
        i = 1;
        while (i < n && cmd[i] != '"') arg0 += cmd[i++];
        if (i < n) i++;  // the closing quote
    } else {
        while (i < n && !isBlank(cmd[i])) arg0 += cmd[i++];
    }
    args.push_back(std::move(arg0));

    while (i < n && isBlank(cmd[i])) i++;
    if (i == n) return args;

    // Later arguments: 2n backslashes before a quote give n and a quote that
    // opens or closes; 2n+1 give n and a literal quote; other backslashes are
    // literal. Inside quotes, "" gives a literal quote and ends the quoting.
    std::string arg;
    int qcount = 0;  // 1 while inside quotes
    size_t bcount = 0;
    while (i < n) {
        const char c = cmd[i];
        if (isBlank(c) && qcount == 0) {
            args.push_back(std::move(arg));
            arg.clear();
            bcount = 0;
            while (i < n && isBlank(cmd[i])) i++;
            if (i == n) return args;
        } else if (c == '\\') {
            arg += c;
            bcount++;
            i++;
        } else if (c == '"') {
            // arg already holds all bcount backslashes. An even count keeps half and opens or
            // closes quoting; an odd count keeps (bcount - 1) / 2 and adds a literal quote, so
            // three backslashes and a quote give one backslash and a quote.
            if (bcount % 2 == 0) {
                arg.resize(arg.size() - bcount / 2);
                qcount++;
            } else {
                arg.resize(arg.size() - bcount / 2 - 1);
                arg += '"';
            }
            i++;
            bcount = 0;
            while (i < n && cmd[i] == '"') {
                if (++qcount == 3) {
                    arg += '"';
                    qcount = 0;
                }
                i++;
            }
            // Outside quotes, "" raises qcount to 2 and is reset here, so p "" x splits into p, an
            // empty argument and x.
            if (qcount == 2) qcount = 0;
        } else {
            arg += c;
            bcount = 0;
            i++;
        }
    }
    // The last argument is pushed even when it is empty, as after a trailing "".
    args.push_back(std::move(arg));
    return args;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t cp) {
    // Values below 0x10000, including the lone surrogates that toUtf16 decodes from ED A0..BF,
    // take one code unit.
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        // U+1F600 gives 0xF600 after the subtraction, so D83D from the top ten bits and DE00 from
        // the low ten.
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            i++;
            continue;
        }
        // Length and the allowed range of the second byte (which rules out
        // overlong forms and values above U+10FFFF).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        // C0 and C1 are left out because they could only start overlong two-byte forms.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            // ED A0..BF: a surrogate, which toUtf8 writes for a lone one.
            len = 3;
            cp = b0 & 0x0F;
            // E0 needs A0 or above, or the value would be below U+0800. ED keeps the full range so
            // that surrogate forms pass.
            if (b0 == 0xE0) lo = 0xA0;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out += static_cast<char16_t>(kReplacement);
            i++;
            continue;
        }
        // One replacement for the longest valid beginning of a sequence.
        size_t k = 1;
        bool ok = true;
        for (; k < len; k++) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80;
            const unsigned char h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok) {
            appendUtf16(out, cp);
            i += len;
        } else {
            out += static_cast<char16_t>(kReplacement);
            // Only the lead and the continuation bytes that passed are skipped, so the byte that
            // broke the sequence starts again: E2 82 41 gives one U+FFFD, then A.
            i += k;
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    for (size_t i = 0; i < n; i++) {
        const char16_t u = s[i];
        // Only a high surrogate directly followed by a low one is combined: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            appendUtf8(out, cp);
            i++;
        } else {
            // A lone surrogate too, in its own three-byte form.
            appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace platform::text
