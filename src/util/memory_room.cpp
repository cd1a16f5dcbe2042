#include "util/memory_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/cgroup_quota.h"
#include "util/file_read.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

// The text of `file`, nothing where it cannot be read.
std::string wholeFile(const fs::path& file) {
  return systemFileText(file).value_or("");
}

// The number after `key` in a "Key:   1234 kB" listing (/proc/self/status, /proc/meminfo), in
// bytes.
std::optional<int64_t> kilobytesField(std::string_view listing, std::string_view key) {
  for (size_t at = 0; at < listing.size();) {
    const size_t end = std::min(listing.find('\n', at), listing.size());
    std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const std::optional<int64_t> kilobytes = leadingWholeNumber<int64_t>(line);
    if (!kilobytes || *kilobytes < 0) return std::nullopt;
    return *kilobytes * 1024;
  }
  return std::nullopt;
}

// A whole number alone in a control group's file ("max" and anything unreadable: nothing).
std::optional<int64_t> groupNumber(const fs::path& file) {
  const std::string text = wholeFile(file);
  const std::optional<int64_t> value = leadingWholeNumber<int64_t>(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// What the memory limit of `group` leaves above what the group holds: cgroup v2's memory.max
// and memory.current, else cgroup v1's memory.limit_in_bytes and memory.usage_in_bytes (whose
// "no limit" is a number near 2^63, which leaves more than any machine has). Nothing when the
// group sets no limit.
std::optional<int64_t> groupRoom(const fs::path& group) {
  for (const auto& [limit, usage] : {std::pair{"memory.max", "memory.current"},
                                     std::pair{"memory.limit_in_bytes", "memory.usage_in_bytes"}}) {
    if (const std::optional<int64_t> most = groupNumber(group / limit))
      return std::max<int64_t>(*most - groupNumber(group / usage).value_or(0), 0);
  }
  return std::nullopt;
}

// What `resource`'s limit leaves above `used`; nothing when it is unlimited.
std::optional<int64_t> limitRoom(int resource, std::optional<int64_t> used) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto cap =
      static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(INT64_MAX)));
  return std::max<int64_t>(cap - used.value_or(0), 0);
}

void keepFewest(std::optional<int64_t>& room, std::optional<int64_t> other) {
  if (other) room = room ? std::min(*room, *other) : *other;
}

}  // namespace

int64_t mappedBytes() {
  return kilobytesField(wholeFile("/proc/self/status"), "VmSize").value_or(0);
}

bool addressSpaceLimited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

std::optional<int64_t> memoryRoom() {
  const std::string status = wholeFile("/proc/self/status");
  std::optional<int64_t> room;
  keepFewest(room, limitRoom(RLIMIT_AS, kilobytesField(status, "VmSize")));
  keepFewest(room, limitRoom(RLIMIT_DATA, kilobytesField(status, "VmData")));
  keepFewest(room, kilobytesField(wholeFile("/proc/meminfo"), "MemAvailable"));
#if defined(__linux__)
  for (const fs::path& group :
       cgroupsOf(wholeFile("/proc/self/cgroup"), wholeFile("/proc/self/mountinfo"), "memory")) {
    keepFewest(room, groupRoom(group));
  }
#endif
  return room;
}

}  // namespace sorafumi::util
