#pragma once

namespace sorafumi::util {

// The processors this process may run on, at least 1. A container or taskset can make them
// fewer than the machine has.
int processorCount();

}  // namespace sorafumi::util
