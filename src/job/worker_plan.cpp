#include "job/worker_plan.h"

#include <algorithm>

#include "common/failure.h"
#include "job/chunk_audio.h"

namespace sorafumi::job {

namespace {

// A worker holds its chunk's samples and their joined speech: the longest chunk at 16 kHz in
// floats, twice over.
constexpr int64_t kSampleBytes =
    2 * (Geometry::framesPerChunk + Geometry::cutReach) * static_cast<int64_t>(sizeof(float));
// It also maps what speech detection and the decoder's input take for the chunk. Measured under
// prlimit --as with base on the long real-model recording, one worker with one state: 140 MB
// mapped beyond the state and the threads' stacks, 63 MB of it beyond the samples; 86 MiB leaves
// room for a recording that detection maps more of.
constexpr int64_t kChunkBytes = kSampleBytes + (int64_t{86} << 20);

// What one state's decoding maps beyond the state itself while it runs: the BLAS library's
// buffer for its products (32 MB each) and, under an address-space limit, the C library's heap
// for the state's thread (64 MB reserved).
int64_t laneBytes(const Machine& machine) {
  return machine.addressSpaceLimited ? int64_t{96} << 20 : int64_t{32} << 20;
}

// A thread's stack, and under an address-space limit the C library's heap it may reserve.
int64_t threadBytes(const Machine& machine) {
  return machine.addressSpaceLimited ? int64_t{16} << 20 : int64_t{1} << 20;
}

}  // namespace

WorkerPlan planWorkers(const Machine& machine, int64_t chunks, std::optional<int> forced) {
  const int processors = std::max(machine.processors, 1);
  const int64_t room = machine.memoryRoom.value_or(INT64_MAX / 4);
  const int64_t state = machine.stateBytes + laneBytes(machine) + threadBytes(machine);
  if (room < kChunkBytes + state) throw Failure("メモリが足りません");

  WorkerPlan plan;
  if (machine.gpu && !forced) {
    plan.threads = processors;
  } else {
    plan.workers = forced ? *forced : (processors + 7) / 8;
    plan.workers = static_cast<int>(std::clamp<int64_t>(chunks, 1, plan.workers));
    plan.workers = static_cast<int>(std::min<int64_t>(plan.workers, room / (kChunkBytes + state)));
    const int64_t fit = (room - kChunkBytes * plan.workers) / (state * plan.workers);
    plan.states =
        machine.gpu ? 1 : static_cast<int>(std::min<int64_t>(processors / plan.workers, fit));
    plan.states = std::max(plan.states, 1);
    plan.threads = std::max(1, processors / plan.workers);
  }
  // Threads beyond one a state cost only their stacks, but under a limit those count too.
  const int64_t left =
      room - plan.workers * (kChunkBytes + (machine.stateBytes + laneBytes(machine)) * plan.states);
  const int64_t threads = std::max<int64_t>(left / threadBytes(machine), 1) / plan.workers;
  plan.threads = static_cast<int>(std::clamp<int64_t>(threads, plan.states, plan.threads));
  return plan;
}

}  // namespace sorafumi::job
