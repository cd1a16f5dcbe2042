#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace sorafumi::util {

// The reading of control groups, for cgroup v2 and cgroup v1's controllers: which groups bind a
// process, and how many processors each one's CPU quota allows.

// The processors the CPU quota kept in `group`, a cgroup folder, allows, rounded up: from its
// cpu.max when there is one, else from its cpu.cfs_quota_us and cpu.cfs_period_us. Nothing
// when the group sets no quota or has no readable one; a quota beyond any machine gives the
// largest int, never a count wrapped around.
std::optional<int> quotaProcessors(const std::filesystem::path& group);

// The cgroup folders whose limits of `controller` ("cpu", "memory") bind the process described
// by `procSelfCgroup` (the text of /proc/self/cgroup) under the mounts in `mountInfo` (the text
// of /proc/self/mountinfo): its own group in the cgroup v2 hierarchy and in the cgroup v1
// hierarchy that carries the controller, and every group above each up to the mount point.
std::vector<std::filesystem::path> cgroupsOf(std::string_view procSelfCgroup,
                                             std::string_view mountInfo,
                                             std::string_view controller);

}  // namespace sorafumi::util
