// Records the fake application appends to the file named by TAVRINO_RECORD:
// one "key=value" line per item and a closing "end" line, written with one
// append each, so readers see whole records only once "end" is there.
// Values escape backslash, CR and LF as \\, \r and \n.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fakeapp {

inline std::string escape(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

inline std::string unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char c = v[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

struct Record {
    std::multimap<std::string, std::string> items;

    void add(std::string key, std::string_view value) { items.emplace(std::move(key), std::string(value)); }
    bool has(const std::string& key) const { return items.count(key) != 0; }
    // The first value under key, "" when absent.
    std::string get(const std::string& key) const {
        auto it = items.find(key);
        return it == items.end() ? std::string() : it->second;
    }
    // Every value under key, in the order written.
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        auto [b, e] = items.equal_range(key);
        for (auto it = b; it != e; ++it) out.push_back(it->second);
        return out;
    }

    std::string serialize() const {
        std::string out;
        for (const auto& [k, v] : items) out += k + "=" + escape(v) + "\n";
        return out + "end\n";
    }
};

// The complete records of a file's contents; a trailing partial one is left out.
inline std::vector<Record> parseRecords(std::string_view text) {
    std::vector<Record> out;
    Record cur;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) break;
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line == "end") {
            out.push_back(std::move(cur));
            cur = Record();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        cur.add(std::string(line.substr(0, eq)), unescape(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace fakeapp
