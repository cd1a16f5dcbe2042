#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/sample_rate.h"
#include "audio/sound_file.h"

namespace sorafumi::job {

// Length in seconds of the pieces a recording is cut into before recognition. Ten minutes
// keeps one piece's samples small in memory and gives the user regular progress lines.
inline constexpr double step = 600.0;

// How far before each `step` boundary a chunk may end instead, in seconds: a sentence spoken
// across the boundary would otherwise be cut in two, and each half heard without the other.
inline constexpr double cutSearch = 5.0;

// How the normalised audio is cut: chunks of about `step` seconds, numbered from 1, the last one
// shorter. Each chunk but the last ends at the quietest moment of the `cutSearch` seconds before
// its boundary at a multiple of `step` (measure()), or at the boundary itself; the count, and
// the ends the progress lines show, are those of chunks of exactly `step` seconds.
struct Geometry {
  static constexpr auto framesPerChunk = static_cast<int64_t>(audio::kSampleRate * step);
  static constexpr auto cutReach = static_cast<int64_t>(audio::kSampleRate * cutSearch);

  // The earliest first frame chunk `number` can have, whatever the audio: `cutReach` before
  // its boundary (the first chunk begins at 0). With `latestEnd`, the bounds every reader of a
  // chunk's times holds it to (a journal written by an earlier run, before the cuts are known).
  static int64_t earliestStart(int64_t number) {
    return number <= 1 ? 0 : (number - 1) * framesPerChunk - cutReach;
  }
  // The frame past the last one chunk `number` can hold: its boundary.
  static int64_t latestEnd(int64_t number) { return number * framesPerChunk; }

  int64_t total = 0;  // frames
  int64_t chunkCount = 0;
  double duration = 0;  // seconds: the recording's length, never less than total's
  // The first frame of each chunk after the first, in order: never later than its boundary,
  // never before earliestStart().
  std::vector<int64_t> cuts;

  int64_t start(int64_t number) const {
    return number <= 1 ? 0 : cuts[static_cast<size_t>(number - 2)];
  }
  int64_t length(int64_t number) const {
    return (number < chunkCount ? start(number + 1) : total) - start(number);
  }
  // Seconds from the start of the recording to chunk `number`.
  double offset(int64_t number) const {
    return static_cast<double>(start(number)) / audio::kSampleRate;
  }
  // Seconds from the start of the recording to where chunk `number` would begin were every
  // chunk `step` seconds long: what the user is told of it.
  double nominalOffset(int64_t number) const { return static_cast<double>(number - 1) * step; }
  // Seconds from the start of the recording to the end of chunk `number` as the user is told of
  // it: its boundary at a multiple of `step`; the last one ends with the recording.
  double end(int64_t number) const {
    return number >= chunkCount ? duration : static_cast<double>(number) * step;
  }
};

// The geometry of the normalised audio `sound`, of a recording `shownLength` seconds long as a
// player shows it where that is longer than the audio (a video that goes on after its sound;
// 0 when there is no such length). The length comes from the samples; `shownLength` counts
// only where it exceeds them by at most a minute, or a tenth of them where that is more. Reads
// the `cutSearch` seconds before each boundary to place the cuts. Throws the sound-file error.
Geometry measure(const audio::SoundFile& sound, double shownLength);

// One chunk of the normalised audio, as the recogniser hears it.
struct ChunkAudio {
  std::vector<float> samples;  // mono, in [-1, 1)
  std::string id;              // chunkAudioId()
};

// Chunk `number` of `sound`, read in blocks: only its samples as floats are ever held whole.
// Nothing is written. Throws Failure "メモリが足りません" when they cannot be held, the
// sound-file error when they cannot be read whole.
ChunkAudio chunkAudio(const audio::SoundFile& sound, const Geometry& g, int64_t number);

// What identifies the audio of chunk `number` of `sound`: the SHA-256 of its samples as stored,
// as 64 hex digits, read in blocks without holding the chunk. Two chunks with the same identity
// are heard alike by the recogniser. Throws the sound-file error.
std::string chunkAudioId(const audio::SoundFile& sound, const Geometry& g, int64_t number);

}  // namespace sorafumi::job
