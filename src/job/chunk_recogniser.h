#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "speech/chunk_text.h"
#include "speech/decoding_share.h"
#include "speech/heard_language.h"

namespace sorafumi::speech {
class SpeechRecogniser;
}

namespace sorafumi::job {

// Told how far the recognition of one chunk has come, in percent (0 to 100), as it goes.
using ChunkProgress = std::function<void(int percent)>;

// The recogniser as a job uses it, one chunk at a time: the seam between the job and the
// engine, which tests fill with recognition of their own.
struct ChunkRecogniser {
  // Everything besides the audio that decides the lines (the engine and its version, the model
  // files, the decoding settings), as text: a finished chunk is reused by a later run only
  // under the same identity.
  std::string identity;
  // Recognises one chunk, its samples (16 kHz mono, in [-1, 1)) heard from `offset` seconds
  // into the recording, with the states and processors of `share`; returns what the engine said,
  // phrase by phrase in order, each with its time in the whole recording (the lines are made from
  // them when the document is written: speech::repairTranscript), and reports its progress to
  // `progress` as it goes; `heard`, when given, is told the language of the chunk's first
  // speech. Called from several threads at once when chunks are recognised side by side.
  std::function<std::vector<speech::Phrase>(
      std::span<const float> samples, double offset, const speech::DecodingShare& share,
      const ChunkProgress& progress, speech::HeardLanguage* heard)>
      transcribe;
  // The model as the document names it; nothing named where empty.
  std::string model{};
  // What each engine state decoding side by side takes, in bytes.
  int64_t stateBytes = 0;
  // Whether a GPU does the work: one device, already parallel inside.
  bool gpu = false;
};

// Jobs' recognition with the loaded `recogniser`, which lives as long as the last copy of what
// this returns. Throws std::logic_error when the recogniser has no identity (its model files
// came without their digests).
ChunkRecogniser chunkRecogniser(std::shared_ptr<speech::SpeechRecogniser> recogniser);

}  // namespace sorafumi::job
