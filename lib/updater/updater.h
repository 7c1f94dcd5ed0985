// updater, the restarter: the declarations updater.cpp and its unit test
// share.
#pragma once

#include "platform/os.h"

namespace updater {

int main(platform::Os& os);

}  // namespace updater
