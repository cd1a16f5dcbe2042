#pragma once

#include <cstdint>
#include <optional>

namespace sorafumi::job {

// How many chunks are recognised side by side and on how many threads each.
struct WorkerPlan {
  int workers = 1;
  int threadsEach = 1;
};

// The plan for `chunks` chunks on `processors` processors; `forced` (SORAFUMI_WORKERS) fixes
// the number of workers. On a GPU (`gpu`), one chunk at a time with all the processors: there
// is one device, it is already parallel inside, and chunks side by side would only contend
// for it and its memory. Otherwise two threads a chunk, as many chunks side by side as that
// fills (at most eight, never more than there are chunks), and the processors shared out among
// them.
// On two cores this is one chunk at a time: measured there with a model of the default's size,
// two chunks side by side on one thread each were no faster than one after the other (with the
// decoding of fast speech, a twentieth faster on average, less than rounds differ), and a last
// chunk left to run alone on one thread would waste the other core. Larger machines, where
// the engine's threads scale worse, run chunks side by side.
WorkerPlan planWorkers(int processors, int64_t chunks, std::optional<int> forced, bool gpu = false);

}  // namespace sorafumi::job
