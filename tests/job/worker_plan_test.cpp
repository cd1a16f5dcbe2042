#include "job/worker_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "common/failure.h"

using namespace sorafumi::job;

namespace {

constexpr int64_t kMB = int64_t{1} << 20;
constexpr int64_t kGB = int64_t{1} << 30;
// What one state of the default model maps (measured: README, "Memory").
constexpr int64_t kState = 300 * kMB;

}  // namespace

// On a CPU a state for every processor, one chunk at a time up to eight of them and two chunks
// side by side beyond; as many states as the memory holds; on a GPU one chunk, one state, every
// processor; SORAFUMI_WORKERS fixes the chunks side by side either way.
TEST(WorkerPlan, FollowsTheProcessorsTheMemoryTheChunksAndTheDevice) {
  const struct {
    int processors;
    std::optional<int64_t> room;
    bool limited;  // an address-space limit
    int64_t chunks;
    std::optional<int> forced;
    bool gpu;
    int workers, states, threads;
  } cases[] = {
      {1, std::nullopt, false, 5, std::nullopt, false, 1, 1, 1},
      {2, std::nullopt, false, 1, std::nullopt, false, 1, 2, 2},
      {2, std::nullopt, false, 3, std::nullopt, false, 1, 2, 2},
      {2, std::nullopt, false, 0, std::nullopt, false, 1, 2, 2},
      {4, std::nullopt, false, 18, std::nullopt, false, 1, 4, 4},
      {8, std::nullopt, false, 18, std::nullopt, false, 1, 8, 8},
      {15, std::nullopt, false, 1, std::nullopt, false, 1, 15, 15},
      {15, std::nullopt, false, 3, std::nullopt, false, 2, 7, 7},
      {16, std::nullopt, false, 18, std::nullopt, false, 2, 8, 8},
      {64, std::nullopt, false, 18, std::nullopt, false, 8, 8, 8},
      {64, std::nullopt, false, 3, std::nullopt, false, 3, 21, 21},
      // Memory: 23 GB holds every state of 64 processors; 2 GB a few, whose threads share the
      // processors; under an address-space limit what each state's decoding reserves and the
      // threads' stacks count too.
      {64, 23 * kGB, false, 1, std::nullopt, false, 1, 64, 64},
      {15, 2 * kGB, false, 1, std::nullopt, false, 1, 5, 15},
      {15, 2 * kGB, true, 1, std::nullopt, false, 1, 4, 15},
      {15, 700 * kMB, true, 1, std::nullopt, false, 1, 1, 9},
      {2, 520 * kMB, false, 3, std::nullopt, false, 1, 1, 2},
      // SORAFUMI_WORKERS.
      {2, std::nullopt, false, 18, 1, false, 1, 2, 2},
      {8, std::nullopt, false, 18, 3, false, 3, 2, 2},
      {2, std::nullopt, false, 18, 4, false, 4, 1, 1},
      {15, 2 * kGB, false, 18, 8, false, 4, 1, 3},
      // A GPU.
      {16, std::nullopt, false, 18, std::nullopt, true, 1, 1, 16},
      {2, std::nullopt, false, 3, std::nullopt, true, 1, 1, 2},
      {16, std::nullopt, false, 18, 4, true, 4, 1, 4},
  };
  for (const auto& c : cases) {
    const Machine machine{c.processors, c.room, kState, c.limited, c.gpu};
    const WorkerPlan plan = planWorkers(machine, c.chunks, c.forced);
    SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.room.value_or(-1)
                                    << " bytes, " << c.chunks << " chunks");
    EXPECT_EQ(plan.workers, c.workers);
    EXPECT_EQ(plan.states, c.states);
    EXPECT_EQ(plan.threads, c.threads);
  }
}

// Not even one state fits: the job says so instead of starting what cannot end.
TEST(WorkerPlan, NoRoomForOneStateIsAFailure) {
  for (const int processors : {1, 2, 15, 64}) {
    const Machine machine{processors, 350 * kMB, kState, true, false};
    try {
      planWorkers(machine, 1, std::nullopt);
      ADD_FAILURE() << processors;
    } catch (const sorafumi::Failure& failure) {
      EXPECT_EQ(failure.message(), "メモリが足りません");
    }
  }
}
