#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sorafumi::job {

// Length in seconds of the pieces a recording is cut into before recognition. Ten minutes
// keeps one piece's samples small in memory and gives the user regular progress lines.
inline constexpr double step = 600.0;

// How the normalised audio is cut: chunks of `step` seconds, numbered from 1, the last one
// shorter.
struct Geometry {
  double sampleRate = 0;
  int64_t total = 0;  // frames
  int64_t framesPerChunk = 0;
  int64_t chunkCount = 0;
  double duration = 0;  // seconds

  int64_t start(int64_t number) const { return (number - 1) * framesPerChunk; }
  int64_t length(int64_t number) const { return std::min(total - start(number), framesPerChunk); }
  // Seconds from the start of the recording to chunk `number`.
  double offset(int64_t number) const { return static_cast<double>(start(number)) / sampleRate; }
  // Seconds from the start of the recording to the end of chunk `number`.
  double end(int64_t number) const { return std::min(offset(number) + step, duration); }
};

// The geometry of the WAV file `wav`. Throws the sound-file error when it cannot be read, and
// std::runtime_error for a sample rate whose chunks would not fit a 32-bit frame count.
Geometry measure(const std::filesystem::path& wav);

// One chunk of the normalised audio, as the recogniser hears it.
struct ChunkAudio {
  std::vector<float> samples;  // mono, in [-1, 1)
  std::string id;              // chunkAudioId()
};

// Chunk `number` of the mono WAV file `wav`, read in blocks: only its samples as floats are
// ever held whole. Nothing is written. Throws Failure "メモリが足りません" when they cannot be
// held, the sound-file error when they cannot be read.
ChunkAudio chunkAudio(const std::filesystem::path& wav, const Geometry& g, int64_t number);

// What identifies the audio of chunk `number` of `wav`: the SHA-256 of its samples as stored
// (16-bit little-endian), as 64 hex digits, read in blocks without holding the chunk. Two
// chunks with the same identity are heard alike by the recogniser. Throws the sound-file error.
std::string chunkAudioId(const std::filesystem::path& wav, const Geometry& g, int64_t number);

}  // namespace sorafumi::job
