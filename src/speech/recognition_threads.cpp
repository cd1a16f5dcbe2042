#include "speech/recognition_threads.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace sorafumi::speech {

int recognitionThreads() {
#if defined(__linux__)
  // The processors this process may run on, which a container or taskset can make fewer than
  // the machine has: the engine's threads spin while they wait for each other, so threads
  // beyond them only slow every step down.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace sorafumi::speech
