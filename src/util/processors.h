#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace sorafumi::util {

// The processors this process may keep busy, at least 1: the fewest of those its CPU affinity
// allows (taskset, a container's cpuset) and of those the CPU quota of its control group and of
// every group above it allows, rounded up (a container run with --cpus, a systemd unit with
// CPUQuota=, a batch system's slot), as careful build tools count them. A quota is read from
// cgroup v2 (cpu.max) and from cgroup v1's cpu controller (cpu.cfs_quota_us, cpu.cfs_period_us).
int processorCount();

// The processors the CPU quota kept in `group`, a cgroup folder, allows: from its cpu.max when
// there is one, else from its cpu.cfs_quota_us and cpu.cfs_period_us. Nothing when the group
// sets no quota or has no readable one.
std::optional<int> quotaProcessors(const std::filesystem::path& group);

// The cgroup folders whose quota binds the process described by `procSelfCgroup` (the text of
// /proc/self/cgroup) under the mounts in `mountInfo` (the text of /proc/self/mountinfo): its own
// group in the cgroup v2 hierarchy and in cgroup v1's cpu hierarchy, and every group above each
// up to the mount point.
std::vector<std::filesystem::path> cgroupsOf(std::string_view procSelfCgroup,
                                             std::string_view mountInfo);

}  // namespace sorafumi::util
