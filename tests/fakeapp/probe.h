// What the fake application looks up about itself, and the few things it
// does, that the platform layer does not offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakeapp {

std::string rawCommandLine();
std::string modulePath();
std::string currentDir();

// What a standard stream (0 input, 1 output, 2 error) is connected to:
// "nul", "none", "console", "disk", "pipe", or "char:<device name>".
std::string streamState(int which);

// What a handle value names in this process: "invalid", or "file:<final
// path>" for a file, or "type:<n>" for another kind of object.
std::string handleTarget(uint64_t value);

// Creates the file when missing and sets its last-write time to now;
// "" or an error text.
std::string touch(const std::string& path);

// Starts our own executable with the given environment, no handles handed
// on; the new process id, or 0 with an error text in err.
int32_t startSelf(const std::vector<std::string>& env, std::string& err);

// Appends bytes to a file in one write (created when missing).
std::string appendFile(const std::string& path, const std::string& bytes);

}  // namespace fakeapp
