#pragma once

#include <cstdint>
#include <optional>

namespace sorafumi::job {

// What the machine gives one job's recognition.
struct Machine {
  int processors = 1;                 // the processors the process may keep busy
  std::optional<int64_t> memoryRoom;  // the bytes it may still take; nothing when unbounded
  int64_t stateBytes = 0;             // what one engine state takes (the recogniser measures it)
  bool addressSpaceLimited = false;   // reservations count against the room (ulimit -v)
  bool gpu = false;                   // a GPU does the work
};

// How one file's chunks are recognised: `workers` chunks side by side, each with up to `states`
// engine states decoding its pieces of speech side by side on `threads` processors in all.
struct WorkerPlan {
  int workers = 1;
  int states = 1;
  int threads = 1;
};

// The plan for `chunks` chunks on `machine`; `forced` (SORAFUMI_WORKERS) fixes the number of
// workers. Every state costs its bytes and every thread its stack (and, under an address-space
// limit, the reservations that come with it), with room for each worker's chunk of samples;
// throws the Failure "メモリが足りません" when not even one state fits.
//
// On a CPU a state for every processor, one engine thread each: the engine's threads wait at
// every step for the slowest of them, so a processor that another program shares slows them
// all, while states side by side wait for nobody, and the processors left over when a chunk has
// fewer pieces than states go to the pieces it has (the recogniser shares them out). One chunk
// at a time for every eight processors, so that the last pieces of one chunk do not leave the
// others idle. On a GPU (`gpu`) one chunk at a time, one state, with all the processors: there
// is one device, already parallel inside.
WorkerPlan planWorkers(const Machine& machine, int64_t chunks, std::optional<int> forced);

}  // namespace sorafumi::job
