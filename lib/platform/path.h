// Windows-style paths: "\" and "/" both separate, drive letters and
// network shares (\\server\share) are kept as the volume.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::path {

// Length of the leading volume name: "C:" or "\\server\share"; 0 when none.
size_t volumeNameLen(std::string_view p);

// Lexical cleaning: "/" becomes "\", runs of separators collapse, "." elements
// drop, ".." cancels the element before it (kept at the front of a relative
// path, dropped right after a root), no trailing separator except at a root,
// "." for an empty result.
std::string clean(std::string_view p);

// Joins the non-empty parts with "\" and cleans the result; "" when all are empty.
std::string join(const std::vector<std::string_view>& parts);

// Everything before the last separator, cleaned, volume kept; "." when there
// is no separator after the volume.
std::string dir(std::string_view p);

// The part after the last separator (and after the volume).
std::string base(std::string_view p);

// True for "C:\x", "\\server\share\x" (a rooted path with a volume).
bool isAbs(std::string_view p);

// Whether p has a folder part or a volume (i.e. is not a bare name).
bool hasFolderPart(std::string_view p);

}  // namespace platform::path
