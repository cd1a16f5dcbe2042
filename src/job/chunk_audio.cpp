#include "job/chunk_audio.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/failure.h"
#include "util/sha256.h"

namespace sorafumi::job {

// A chunk's length is counted in 32 bits where the engine takes it.
static_assert(Geometry::framesPerChunk >= 1 && Geometry::framesPerChunk <= UINT32_MAX);

double Geometry::shownEnd(int64_t number) const {
  const double seconds = end(number);
  return std::trunc(seconds) > std::trunc(offset(number)) ? seconds : std::ceil(seconds);
}

namespace {

// The length a player shows, where it agrees with the sound's: a video's picture may go on a
// little after its sound (a closing title, a sound track cut short), but a container that claims
// more than a minute, or a tenth of the sound, beyond it says nothing true of the recording
// (a damaged or crafted header).
double agreedLength(double sound, double shown) {
  return shown > sound && shown - sound <= std::max(60.0, sound / 10) ? shown : sound;
}

}  // namespace

Geometry measure(const audio::SoundFile& sound, double shownLength) {
  Geometry g;
  g.total = sound.frames();
  g.chunkCount =
      g.total > 0 ? (g.total + Geometry::framesPerChunk - 1) / Geometry::framesPerChunk : 0;
  g.duration = agreedLength(static_cast<double>(g.total) / audio::kSampleRate, shownLength);
  return g;
}

ChunkAudio chunkAudio(const audio::SoundFile& sound, const Geometry& g, int64_t number) {
  ChunkAudio chunk;
  try {
    chunk.samples.reserve(static_cast<size_t>(g.length(number)));
  } catch (const std::bad_alloc&) {
    throw Failure("メモリが足りません");
  }
  util::Sha256 digest;
  sound.read(g.start(number), g.length(number), [&](const audio::SoundFile::Block& block) {
    digest.add(block.stored);
    chunk.samples.insert(chunk.samples.end(), block.heard.begin(), block.heard.end());
  });
  chunk.id = digest.hex();
  return chunk;
}

std::string chunkAudioId(const audio::SoundFile& sound, const Geometry& g, int64_t number) {
  util::Sha256 digest;
  sound.read(g.start(number), g.length(number),
             [&](const audio::SoundFile::Block& block) { digest.add(block.stored); });
  return digest.hex();
}

}  // namespace sorafumi::job
