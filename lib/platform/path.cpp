// Lexical Windows path handling: "/" and "\" both separate, a drive "C:" or a share
// "\\server\share" is the volume and is never touched by cleaning.
#include "platform/path.h"

namespace platform::path {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string fromSlash(std::string_view p) {
    std::string s(p);
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// Whether p begins with two separators, i.e. names a share.
bool isUncVolume(std::string_view p, size_t volLen) {
    return volLen > 2 && isSep(p[0]) && isSep(p[1]);
}

}  // namespace

size_t volumeNameLen(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
    // "\\server\share": two separators, a server name that does not begin with
    // a separator, then (when present) one separator and the share name. A
    // share that is still missing leaves "\\server" as the volume.
    if (p.size() >= 3 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2])) {
        size_t n = 2;
        while (n < p.size() && !isSep(p[n])) n++;
        if (n + 1 < p.size() && !isSep(p[n + 1])) {
            n++;
            while (n < p.size() && !isSep(p[n])) n++;
        }
        return n;
    }
    return 0;
}

std::string clean(std::string_view p) {
    const size_t volLen = volumeNameLen(p);
    const std::string vol = fromSlash(p.substr(0, volLen));
    const std::string_view rest = p.substr(volLen);
    if (rest.empty()) {
        if (isUncVolume(p, volLen)) return vol;  // a share is its own root
        return vol + ".";                        // "" -> ".", "C:" -> "C:."
    }

    const bool rooted = isSep(rest[0]);
    const size_t n = rest.size();
    std::string out;
    out.reserve(n);
    size_t r = 0;       // read position in rest
    size_t dotdot = 0;  // out[:dotdot] is a root or leading ".." elements, never cancelled
    if (rooted) {
        out += '\\';
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (isSep(rest[r])) {
            r++;  // empty element
        } else if (rest[r] == '.' && (r + 1 == n || isSep(rest[r + 1]))) {
            r++;  // "." element
        } else if (rest[r] == '.' && rest[r + 1] == '.' && (r + 2 == n || isSep(rest[r + 2]))) {
            r += 2;  // ".." element
            if (out.size() > dotdot) {
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '\\') w--;
                out.resize(w);
                // Only the ".\" put before a colon element can leave a lone ".".
                if (out == ".") out.clear();
            } else if (!rooted) {
                if (!out.empty()) out += '\\';
                out += "..";
                dotdot = out.size();
            }
            // rooted: a ".." right after the root is dropped
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
            // A relative path whose first remaining element holds a colon
            // ("a\..\c:d") must not turn into a drive: put ".\" before it.
            if (out.empty() && volLen == 0 && r != 0) {
                for (size_t i = r; i < n && !isSep(rest[i]); i++) {
                    if (rest[i] == ':') {
                        out += ".\\";
                        break;
                    }
                }
            }
            while (r < n && !isSep(rest[r])) out += rest[r++];
        }
    }
    if (out.empty()) out += '.';
    return vol + out;
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string b;
    char last = 0;
    for (std::string_view e : parts) {
        if (b.empty()) {
            // The first non-empty part goes in unchanged, but a root written
            // as "\\" must not become a share with the next part.
            if (!e.empty() && e.find_first_not_of("\\/") == std::string_view::npos) e = "\\";
        } else if (isSep(last)) {
            // No second separator: that could make a share out of parts
            // that are none.
            while (!e.empty() && isSep(e.front())) e.remove_prefix(1);
            if (e.empty()) continue;
        } else if (last == ':' && b.size() == 2 && volumeNameLen(b) == 2) {
            // A bare drive "C:" joined with "f" stays drive-relative: "C:f";
            // any other part ending in ":" gets its separator.
        } else if (!e.empty()) {
            b += '\\';
            last = '\\';
        }
        if (!e.empty()) {
            b.append(e);
            last = e.back();
        }
    }
    if (b.empty()) return "";
    return clean(b);
}

std::string dir(std::string_view p) {
    const size_t volLen = volumeNameLen(p);
    size_t i = p.size();
    while (i > volLen && !isSep(p[i - 1])) i--;
    // Cleaned together with its volume: on its own the folder part could
    // read as a share or a drive ("C:\\x\y\z", "C:a\..\b:c\d").
    return clean(p.substr(0, i));
}

std::string base(std::string_view p) {
    if (p.empty()) return ".";
    while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
    p.remove_prefix(volumeNameLen(p));
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1])) i--;
    p.remove_prefix(i);
    if (p.empty()) return "\\";
    return std::string(p);
}

bool isAbs(std::string_view p) {
    const size_t volLen = volumeNameLen(p);
    if (volLen == 0) return false;
    if (isUncVolume(p, volLen)) return true;
    return p.size() > volLen && isSep(p[volLen]);
}

bool hasFolderPart(std::string_view p) {
    if (volumeNameLen(p) > 0) return true;
    for (char c : p) {
        if (isSep(c)) return true;
    }
    return false;
}

}  // namespace platform::path
