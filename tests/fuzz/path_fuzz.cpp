// Lexical path cleaning: idempotent, never leaves the volume of an absolute
// path, keeps ".." only where it cannot cancel anything, and join and dir
// give clean results. The input is one path, and also two parts for join
// (split at the first NUL, or in the middle).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/path.h"

namespace path = platform::path;

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

std::string fromSlash(std::string_view p) {
    std::string s(p);
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// "\\server" or "\\server\share" as the volume.
bool isShare(std::string_view p) {
    const size_t vol = path::volumeNameLen(p);
    return vol > 2 && isSep(p[0]) && isSep(p[1]);
}

// "\\server" with no share name yet: the next element may become the share.
bool isServerOnly(std::string_view p) {
    const size_t vol = path::volumeNameLen(p);
    return isShare(p) && p.substr(2, vol - 2).find_first_of("\\/") == std::string_view::npos;
}

std::vector<std::string_view> elements(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const size_t sep = s.find('\\');
        if (sep == std::string_view::npos) {
            out.push_back(s);
            break;
        }
        if (sep > 0) out.push_back(s.substr(0, sep));
        s.remove_prefix(sep + 1);
    }
    return out;
}

void checkClean(std::string_view p) {
    const std::string c = path::clean(p);
    FUZZ_CHECK(!c.empty());
    FUZZ_CHECK(path::clean(c) == c);
    FUZZ_CHECK(c.find('/') == std::string::npos);
    FUZZ_CHECK(path::isAbs(c) == path::isAbs(p));

    // The volume stays, byte for byte. The one change allowed: a server
    // without a share name ("\\srv" followed by "\\x") takes the first
    // element as its share once the separators collapse.
    const size_t volLen = path::volumeNameLen(p);
    const std::string vol = fromSlash(p.substr(0, volLen));
    FUZZ_CHECK(c.compare(0, vol.size(), vol) == 0);
    const size_t cleanVolLen = path::volumeNameLen(c);
    if (volLen == 0) {
        FUZZ_CHECK(cleanVolLen == 0);  // a relative path never turns into a drive or share
    } else if (cleanVolLen != volLen) {
        FUZZ_CHECK(isServerOnly(p));
        FUZZ_CHECK(c.size() > volLen && c[volLen] == '\\' && cleanVolLen > volLen + 1);
    }

    // Separators: no doubles but the two that open a share, none at the
    // end but the root itself.
    const size_t doubled = c.find("\\\\");
    FUZZ_CHECK(doubled == std::string::npos || (doubled == 0 && isShare(p)));
    FUZZ_CHECK(doubled == std::string::npos || c.find("\\\\", 1) == std::string::npos);
    if (c.back() == '\\') FUZZ_CHECK(c == vol + "\\");

    const std::string_view rest = std::string_view(c).substr(volLen);
    const auto elems = elements(rest);
    const bool rooted = !rest.empty() && rest[0] == '\\';
    bool leading = true;  // still in the leading run of ".."
    for (size_t i = 0; i < elems.size(); i++) {
        const std::string_view e = elems[i];
        if (e == "..") {
            FUZZ_CHECK(!path::isAbs(p) && !rooted);  // nothing above a root
            FUZZ_CHECK(leading);                     // nothing left to cancel
        } else {
            leading = false;
        }
        if (e == ".") {
            // Only a lone "." or the one that keeps "c:x" from being a drive.
            const bool lone = rest == ".";
            const bool guard = volLen == 0 && i == 0 && i + 1 < elems.size() &&
                               elems[i + 1].find(':') != std::string_view::npos;
            FUZZ_CHECK(lone || guard);
        }
    }
}

void checkJoin(std::string_view a, std::string_view b) {
    const std::string joined = path::join({a, b});
    if (a.empty() && b.empty()) {
        FUZZ_CHECK(joined.empty());
        return;
    }
    FUZZ_CHECK(path::clean(joined) == joined);
    if (a.empty() || b.empty()) {
        FUZZ_CHECK(joined == path::clean(a.empty() ? b : a));
        return;
    }
    // The first part's volume leads; parts that are no share never join into one.
    const std::string vol = fromSlash(a.substr(0, path::volumeNameLen(a)));
    FUZZ_CHECK(joined.compare(0, vol.size(), vol) == 0);
    if (!isShare(a)) FUZZ_CHECK(!isShare(joined));

    std::string_view tail = b;
    while (!tail.empty() && isSep(tail.front())) tail.remove_prefix(1);
    if (a.size() == 2 && path::volumeNameLen(a) == 2) {
        // A bare drive stays drive-relative: "C:" and "x" give "C:x".
        FUZZ_CHECK(joined == path::clean(std::string(a) + std::string(b)));
    } else if (a.size() == 1 && isSep(a[0])) {
        // The root and "x": "\x", not the share "\\x".
        FUZZ_CHECK(joined == path::clean(tail.empty() ? a : "\\" + std::string(tail)));
    } else if (!isServerOnly(a)) {
        FUZZ_CHECK(joined == path::clean(std::string(a) + "\\" + std::string(b)));
    }
}

void checkDir(std::string_view p) {
    const std::string d = path::dir(p);
    FUZZ_CHECK(path::clean(d) == d);
    const size_t volLen = path::volumeNameLen(p);
    FUZZ_CHECK(d.compare(0, volLen, fromSlash(p.substr(0, volLen))) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkClean(input);
    checkDir(input);
    (void)path::base(input);
    (void)path::hasFolderPart(input);

    const size_t nul = input.find('\0');
    const size_t cut = nul != std::string_view::npos ? nul : input.size() / 2;
    const std::string_view a = input.substr(0, cut);
    const std::string_view b = input.substr(nul != std::string_view::npos ? cut + 1 : cut);
    checkJoin(a, b);
    checkJoin(b, a);
    checkClean(a);
    checkClean(b);
    return 0;
}
