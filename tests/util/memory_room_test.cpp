#include "util/memory_room.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "support/control_group.h"

namespace {

// A process moved into a group with a memory limit has no more room than the limit, in either
// cgroup version (cgroup v1's memory controller is mounted apart from the cpu controller's).
// Needs root and a writable memory controller; skipped elsewhere.
TEST(MemoryRoom, FollowsTheLimitOfARealGroup) {
  constexpr int64_t limit = int64_t{700} << 20;
  const ControlGroup group = ControlGroup::withMemoryLimit(limit);
  if (!group.unavailable().empty()) GTEST_SKIP() << group.unavailable();
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(100);
    const auto room = sorafumi::util::memoryRoom();
    ::_exit(room && *room <= limit ? 0 : 1);
  }
  ::close(go[0]);
  const bool moved = group.add(child);
  if (moved) {
    EXPECT_EQ(::write(go[1], "g", 1), 1);
  }
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(moved) << "the group took no process";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the room is not bound by the limit";
}

}  // namespace
