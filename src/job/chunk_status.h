#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/status_line.h"
#include "job/recogniser.h"

namespace sorafumi::job {

// The live line while the chunks of a file are recognised: the chunk in hand `number` of
// `count`, how far it has come (`percent`, 0 to 100), the time spent on the file in this run
// (`elapsed`), and an estimate of the time left for the file from the pace of this run; "計算中"
// until anything is done. `before` chunks were finished by an earlier run and took none of the
// time spent.
std::string chunkStatus(int64_t number, int64_t count, int percent,
                        std::chrono::steady_clock::duration elapsed, int64_t before = 0);

// Shows chunkStatus() on the live line for as long as it lives, for the whole file: with
// chunks recognised side by side, the chunk in hand and its percent stand for the file's
// progress across all of them (what is finished, plus the share of each chunk in progress).
class FileStatus {
 public:
  // `fileStarted`: when the work on the file began; `before`: chunks an earlier run finished.
  FileStatus(int64_t count, int64_t before, std::chrono::steady_clock::time_point fileStarted);

  // For the recogniser of chunk `number`: stores the percent for the next redraw, and nothing
  // more, so that it costs the engine's thread nothing measurable.
  ChunkProgress progress(int64_t number);

 private:
  std::string text() const;

  int64_t count_;
  int64_t before_;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<std::atomic<int>[]> percent_;  // per chunk, from 1
  std::optional<LiveStatus> live_;               // started last: its thread reads everything above
};

}  // namespace sorafumi::job
