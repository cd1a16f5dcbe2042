#include "util/processors.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "util/cgroup_quota.h"
#include "util/file_read.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

int affinityProcessors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The text of `file`, nothing where it cannot be read.
std::string wholeFile(const fs::path& file) {
  return systemFileText(file).value_or("");
}

}  // namespace

int processorCount() {
  int count = affinityProcessors();
#if defined(__linux__)
  for (const fs::path& group :
       cgroupsOf(wholeFile("/proc/self/cgroup"), wholeFile("/proc/self/mountinfo"), "cpu")) {
    if (const auto allowed = quotaProcessors(group)) count = std::min(count, *allowed);
  }
#endif
  return std::max(count, 1);
}

}  // namespace sorafumi::util
