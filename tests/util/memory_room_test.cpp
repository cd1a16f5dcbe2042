#include "util/memory_room.h"

#include <gtest/gtest.h>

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
  const int answer = group.answerInGroup([] {
    const auto room = sorafumi::util::memoryRoom();
    return room && *room <= limit ? 0 : 1;
  });
  ASSERT_NE(answer, -1) << "the group took no process";
  EXPECT_EQ(answer, 0) << "the room is not bound by the limit";
}

}  // namespace
