#include "util/processors.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/control_group.h"
#include "support/temp_dir.h"
#include "util/cgroup_quota.h"

namespace fs = std::filesystem;
using sorafumi::util::cgroupsOf;
using sorafumi::util::quotaProcessors;

namespace {

// Quotas as the kernel writes them, in a group folder the test makes.
TEST(QuotaProcessors, ReadsCgroupV2AndV1Quotas) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<int> processors;
  } cases[] = {
      {"v2, no limit", {{"cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, two processors", {{"cpu.max", "200000 100000\n"}}, 2},
      {"v2, one and a half: rounded up", {{"cpu.max", "150000 100000\n"}}, 2},
      {"v2, half a processor: at least one", {{"cpu.max", "50000 100000\n"}}, 1},
      {"v2, another period", {{"cpu.max", "300000 50000\n"}}, 6},
      {"v2, unreadable", {{"cpu.max", "lots\n"}}, std::nullopt},
      {"v1, no limit",
       {{"cpu.cfs_quota_us", "-1\n"}, {"cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, two and a half",
       {{"cpu.cfs_quota_us", "250000\n"}, {"cpu.cfs_period_us", "100000\n"}},
       3},
      // Beyond any machine: no limit, not a count wrapped around to one.
      {"v1, a quota of 3e12 µs every millisecond",
       {{"cpu.cfs_quota_us", "3000000000000\n"}, {"cpu.cfs_period_us", "1000\n"}},
       std::numeric_limits<int>::max()},
      {"v2, the same", {{"cpu.max", "3000000000000 1000\n"}}, std::numeric_limits<int>::max()},
      {"neither", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir group;
    for (const auto& [name, text] : c.files) writeFile(group / name, text);
    EXPECT_EQ(quotaProcessors(group.path()), c.processors);
  }
}

TEST(CgroupsOf, TheGroupAndItsAncestorsInEachHierarchyWithTheCpuController) {
  const std::string v2Only =
      "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string hybrid =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "42 32 0:35 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  // In a container the group it runs in is the mount's root.
  const std::string container =
      "612 600 0:22 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n";
  const struct {
    const char* name;
    std::string cgroup, mounts;
    std::vector<fs::path> groups;
  } cases[] = {
      {"a systemd service",
       "0::/system.slice/batch.service\n",
       v2Only,
       {"/sys/fs/cgroup/system.slice/batch.service", "/sys/fs/cgroup/system.slice",
        "/sys/fs/cgroup"}},
      {"v1 and v2 side by side",
       "4:memory:/job\n2:cpuacct:/\n1:cpu:/job\n0::/job\n",
       hybrid,
       {"/sys/fs/cgroup/cpu/job", "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/unified/job",
        "/sys/fs/cgroup/unified"}},
      {"a container", "0::/docker/abc\n", container, {"/sys/fs/cgroup"}},
      {"no cgroup file systems", "0::/\n", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cgroupsOf(c.cgroup, c.mounts, "cpu"), c.groups);
  }
}

// A memory limit is read from the hierarchy of the memory controller, which cgroup v1 mounts
// apart from the cpu controller's.
TEST(CgroupsOf, TheGroupsOfTheMemoryController) {
  const std::string v1 =
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  EXPECT_EQ(cgroupsOf("4:memory:/api/job\n1:cpu:/\n0::/\n", v1, "memory"),
            (std::vector<fs::path>{"/sys/fs/cgroup/memory/api/job", "/sys/fs/cgroup/memory/api",
                                   "/sys/fs/cgroup/memory"}));
  EXPECT_EQ(cgroupsOf("4:memory:/api/job\n1:cpu:/\n0::/\n", v1, "cpu"),
            (std::vector<fs::path>{"/sys/fs/cgroup/cpu"}));
}

// A group made with a quota of one processor: a process moved into it counts one. Needs root
// and a writable cpu controller (cgroup v1 or v2); skipped elsewhere.
TEST(ProcessorCount, FollowsTheQuotaOfARealGroup) {
  const ControlGroup group = ControlGroup::withCpuQuota(1);
  if (!group.unavailable().empty()) GTEST_SKIP() << group.unavailable();
  const int answer = group.answerInGroup([] { return sorafumi::util::processorCount(); });
  ASSERT_NE(answer, -1) << "the group took no process";
  EXPECT_EQ(answer, 1);
}

}  // namespace
