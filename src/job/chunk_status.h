#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/status_line.h"
#include "job/process.h"

namespace sorafumi::job {

// The live line while chunk `number` of `count` is recognised: the chunk, how far it has come
// (`percent`, 0 to 100), the time spent on the file so far (`elapsed`), and an estimate of the
// time left for the file, from the share of its chunks done so far; "計算中" until anything is.
std::string chunkStatus(int64_t number, int64_t count, int percent,
                        std::chrono::steady_clock::duration elapsed);

// Shows chunkStatus() on the live line for as long as it lives, fed by progress().
class ChunkStatus {
 public:
  // `fileStarted`: when the work on the file began.
  ChunkStatus(int64_t number, int64_t count, std::chrono::steady_clock::time_point fileStarted);

  // For the recogniser: stores the percent for the next redraw, and nothing more, so that it
  // costs the engine's thread nothing measurable.
  ChunkProgress progress();

 private:
  std::atomic<int> percent_{0};
  LiveStatus live_;
};

}  // namespace sorafumi::job
