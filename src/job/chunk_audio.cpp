#include "job/chunk_audio.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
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

fs::path chunkFile(const fs::path& work, int64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "c%03" PRId64 ".wav", number);
  return work / name;
}

namespace {

std::vector<int16_t> readChunk(audio::SoundFile& sound, const Geometry& g, int64_t number) {
  std::vector<int16_t> samples;
  try {
    samples.resize(static_cast<size_t>(g.length(number)) * static_cast<size_t>(sound.channels()));
  } catch (const std::bad_alloc&) {
    throw Failure("メモリが足りません");
  }
  sound.seek(g.start(number));
  const int64_t got = sound.read(samples);
  samples.resize(static_cast<size_t>(got) * static_cast<size_t>(sound.channels()));
  return samples;
}

}  // namespace

std::vector<int16_t> chunkSamples(const fs::path& wav, const Geometry& g, int64_t number) {
  audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  return readChunk(sound, g, number);
}

std::string chunkAudioId(std::span<const int16_t> samples) {
  return util::sha256OfBytes(
      std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size_bytes()));
}

std::string cutChunk(const fs::path& wav, const Geometry& g, int64_t number,
                     const fs::path& chunk) {
  audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  const std::vector<int16_t> samples = readChunk(sound, g, number);
  audio::SoundFile out = audio::SoundFile::createLike(chunk, sound);
  out.write(samples);
  out.close();
  return chunkAudioId(samples);
}

}  // namespace sorafumi::job
