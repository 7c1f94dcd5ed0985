// durnel, the watchdog: the declarations durnel.cpp and its unit test share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/logger.h"
#include "platform/os.h"

namespace durnel {

using ProcessList = std::vector<std::unique_ptr<platform::Process>>;

// Takes the Os by reference, so a test can pass its own Os in place of the system one.
int main(platform::Os& os);

// The list owns each process through unique_ptr, so the caller owns every process it gets back.
ProcessList getTavrinoProcesses(platform::Os& os, platform::Logger& logger);

// Takes the list by non-const reference, so the call may change the list or the processes it
// holds.
void killProcesses(platform::Logger& logger, ProcessList& processes);

bool hasProcessInitialised(platform::Os& os, platform::Logger& logger, const std::string& dirPath,
                           platform::WallTime timeReference);

std::string installFolder(platform::Os& os, const std::string& launcherPath);

void restart(platform::Os& os, platform::Logger& logger, const std::string& launcherPath,
             platform::WallTime timeStarted);

}  // namespace durnel
