// What the probe application hands the benchmark driver through shared memory.
#pragma once

#include <cstdint>

namespace bench {

struct ProbeShared {
    int64_t counter;  // QueryPerformanceCounter at the probe's first instruction
    uint32_t pid;
};

}  // namespace bench
