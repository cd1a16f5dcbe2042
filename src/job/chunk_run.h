#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audio/sound_file.h"
#include "job/chunk_audio.h"
#include "job/chunk_recogniser.h"
#include "job/chunk_status.h"
#include "job/resume.h"
#include "job/worker_plan.h"

namespace sorafumi::job {

// What the recognition of one file's chunks works with.
struct ChunkWork {
  const audio::SoundFile& sound;  // the normalised audio
  const Geometry& geometry;
  const ChunkRecogniser& recognise;
  Resume& resume;      // keeps each chunk as it is finished
  FileStatus& status;  // the live line
};

// Recognises every chunk of the file that `phrases` does not hold yet and adds what the engine
// said there, with `plan.workers` workers, each sharing `plan.states` engine states and
// `plan.threads` processors among its chunk's pieces of speech. Each
// chunk's samples are read from the normalised audio into memory (no file is written),
// recognised, and kept in the journal before its progress line. Progress lines come out in chunk
// order whatever order the chunks finish in, one for each chunk recognised here. No new chunk is
// started after a failure; throws the failure of the first failing chunk in chunk order: a Failure
// naming where that chunk begins for a recognition error, else its own error.
void recogniseChunks(const ChunkWork& work, const WorkerPlan& plan, ChunkPhrases& phrases);

}  // namespace sorafumi::job
