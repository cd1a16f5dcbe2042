#include "job/worker_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace sorafumi::job;

TEST(WorkerPlan, FollowsTheProcessorsAndTheChunks) {
  const struct {
    int processors;
    int64_t chunks;
    std::optional<int> forced;
    int workers, threadsEach;
  } cases[] = {
      {2, 1, std::nullopt, 1, 2},
      {2, 3, std::nullopt, 1, 2},
      {4, 18, std::nullopt, 2, 2},
      {8, 18, std::nullopt, 4, 2},
      {16, 18, std::nullopt, 8, 2},
      {64, 18, std::nullopt, 8, 8},
      {16, 3, std::nullopt, 3, 5},
      {2, 0, std::nullopt, 1, 2},
      {2, 18, 1, 1, 2},
      {8, 18, 3, 3, 2},
      {2, 18, 4, 4, 1},
      {1, 5, std::nullopt, 1, 1},
      {3, 5, std::nullopt, 1, 3},
  };
  for (const auto& c : cases) {
    const WorkerPlan plan = planWorkers(c.processors, c.chunks, c.forced);
    EXPECT_EQ(plan.workers, c.workers) << c.processors << " " << c.chunks;
    EXPECT_EQ(plan.threadsEach, c.threadsEach) << c.processors << " " << c.chunks;
  }
}

// On a GPU, one chunk at a time with every processor, unless SORAFUMI_WORKERS says otherwise.
TEST(WorkerPlan, OneChunkAtATimeOnAGpu) {
  const struct {
    int processors;
    int64_t chunks;
    std::optional<int> forced;
    int workers, threadsEach;
  } cases[] = {
      {16, 18, std::nullopt, 1, 16},
      {2, 3, std::nullopt, 1, 2},
      {16, 18, 4, 4, 4},
  };
  for (const auto& c : cases) {
    const WorkerPlan plan = planWorkers(c.processors, c.chunks, c.forced, true);
    EXPECT_EQ(plan.workers, c.workers) << c.processors << " " << c.chunks;
    EXPECT_EQ(plan.threadsEach, c.threadsEach) << c.processors << " " << c.chunks;
  }
}
