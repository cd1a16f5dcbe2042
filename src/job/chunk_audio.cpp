#include "job/chunk_audio.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "audio/sound_file.h"
#include "common/failure.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

// The identity hashes the samples as they lie in memory, which is the file's byte order only
// on a little-endian machine; every machine the program is built for is one.
static_assert(std::endian::native == std::endian::little);

Geometry measure(const fs::path& wav) {
  const audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  Geometry g;
  g.sampleRate = sound.sampleRate();
  g.total = sound.frames();
  g.framesPerChunk = static_cast<int64_t>(g.sampleRate * step);
  // A chunk's length must fit 32 bits; the normalised 16 kHz audio gives 9,600,000.
  if (g.framesPerChunk < 1 || g.framesPerChunk > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error(wav.string() + ": unsupported sample rate");
  g.chunkCount = g.total > 0 ? (g.total + g.framesPerChunk - 1) / g.framesPerChunk : 0;
  g.duration = static_cast<double>(g.total) / g.sampleRate;
  return g;
}

namespace {

// Frames read at a time: a quarter of a MiB of samples, so that the 16-bit form of a chunk is
// never held beside its floats.
constexpr int64_t kBlockFrames = 1 << 17;

// Reads the samples of chunk `number` block by block, handing each block to `take`.
void readChunk(const fs::path& wav, const Geometry& g, int64_t number,
               const std::function<void(std::span<const int16_t>)>& take) {
  audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  if (sound.channels() != 1) throw std::runtime_error(wav.string() + ": not mono");
  std::vector<int16_t> block(static_cast<size_t>(std::min(kBlockFrames, g.length(number))));
  sound.seek(g.start(number));
  for (int64_t left = g.length(number); left > 0;) {
    const int64_t wanted = std::min(left, static_cast<int64_t>(block.size()));
    const int64_t got = sound.read(std::span(block).first(static_cast<size_t>(wanted)));
    if (got <= 0) break;
    take(std::span<const int16_t>(block).first(static_cast<size_t>(got)));
    left -= got;
  }
}

void hash(util::Sha256& digest, std::span<const int16_t> samples) {
  digest.add(std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size_bytes()));
}

}  // namespace

ChunkAudio chunkAudio(const fs::path& wav, const Geometry& g, int64_t number) {
  ChunkAudio chunk;
  try {
    chunk.samples.reserve(static_cast<size_t>(g.length(number)));
  } catch (const std::bad_alloc&) {
    throw Failure("メモリが足りません");
  }
  util::Sha256 digest;
  readChunk(wav, g, number, [&](std::span<const int16_t> block) {
    hash(digest, block);
    // The scale libsndfile and the engine's own tools use for 16-bit samples.
    for (const int16_t sample : block)
      chunk.samples.push_back(static_cast<float>(sample) / 32768.0f);
  });
  chunk.id = digest.hex();
  return chunk;
}

std::string chunkAudioId(const fs::path& wav, const Geometry& g, int64_t number) {
  util::Sha256 digest;
  readChunk(wav, g, number, [&](std::span<const int16_t> block) { hash(digest, block); });
  return digest.hex();
}

}  // namespace sorafumi::job
