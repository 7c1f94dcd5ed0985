// launcher: the declarations launcher.cpp and its unit test share.
#pragma once

#include <vector>

#include "platform/os.h"
#include "platform/semver.h"

namespace launcher {

// The accepted versions; sorts newest first.
struct Versions {
    std::vector<platform::semver::Version> s;
    int Len() const;
    void Swap(int i, int j);
    bool Less(int i, int j) const;
};

int main(platform::Os& os);

}  // namespace launcher
