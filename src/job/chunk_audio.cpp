#include "job/chunk_audio.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/failure.h"
#include "util/sha256.h"

namespace sorafumi::job {

// A chunk's length is counted in 32 bits where the engine takes it.
static_assert(Geometry::framesPerChunk >= 1 && Geometry::framesPerChunk <= UINT32_MAX);

namespace {

// The length a player shows, where it agrees with the sound's: a video's picture may go on a
// little after its sound (a closing title, a sound track cut short), but a container that claims
// more than a minute, or a tenth of the sound, beyond it says nothing true of the recording
// (a damaged or crafted header).
double agreedLength(double sound, double shown) {
  return shown > sound && shown - sound <= std::max(60.0, sound / 10) ? shown : sound;
}

// The loudness of the moment at a cut: the mean square of the 50 ms on its quieter side. A
// pause between words holds a stretch that quiet, a syllable does not; a cut at the edge of a
// pause cuts no sound.
constexpr int64_t kQuietFrames = audio::kSampleRate / 20;
// The cuts tried lie 10 ms apart.
constexpr int64_t kCutStride = audio::kSampleRate / 100;
// A moment is quiet where it is at least 10 dB below the loudest of the search, as a pause is
// below speech even over steady noise; nothing quieter than that, and the cut stays where it was.
constexpr double kQuietRatio = 0.1;

// Where the chunk that would end at frame `boundary` ends: at the quietest moment of the
// `cutSearch` seconds before it, or at `boundary` where that is as quiet as any or none is quiet
// (speech or music throughout). Of equal quietest moments, the middle of the last run of them,
// which leaves the most of the pause on either side.
int64_t cutBefore(const audio::SoundFile& sound, int64_t boundary) {
  constexpr int64_t reach = Geometry::cutReach;
  const int64_t first = std::max<int64_t>(0, boundary - reach - kQuietFrames);
  const int64_t last = std::min(sound.frames(), boundary + kQuietFrames);
  // Sums of squares from `first`, so that every moment's loudness costs a few reads.
  std::vector<double> sums(1, 0.0);
  sums.reserve(static_cast<size_t>(last - first + 1));
  sound.read(first, last - first, [&](const audio::SoundFile::Block& block) {
    for (const float x : block.heard) sums.push_back(sums.back() + double{x} * x);
  });
  const auto meanSquare = [&](int64_t from, int64_t to) {
    from = std::max(from, first);
    to = std::min(to, last);
    if (to <= from) return 0.0;
    return (sums[static_cast<size_t>(to - first)] - sums[static_cast<size_t>(from - first)]) /
           static_cast<double>(to - from);
  };
  std::vector<double> heard;  // from the boundary backwards
  for (int64_t cut = boundary; cut >= boundary - reach && cut > 0; cut -= kCutStride)
    heard.push_back(
        std::min(meanSquare(cut - kQuietFrames, cut), meanSquare(cut, cut + kQuietFrames)));
  const auto quietest = std::min_element(heard.begin(), heard.end());
  const double loudest = *std::max_element(heard.begin(), heard.end());
  if (quietest == heard.begin() || *quietest > kQuietRatio * loudest) return boundary;
  auto run = quietest;
  while (run + 1 != heard.end() && *(run + 1) == *quietest) ++run;
  const auto middle = (quietest - heard.begin()) + (run - quietest) / 2;
  return boundary - middle * kCutStride;
}

}  // namespace

Geometry measure(const audio::SoundFile& sound, double shownLength) {
  Geometry g;
  g.total = sound.frames();
  g.chunkCount =
      g.total > 0 ? (g.total + Geometry::framesPerChunk - 1) / Geometry::framesPerChunk : 0;
  g.duration = agreedLength(static_cast<double>(g.total) / audio::kSampleRate, shownLength);
  for (int64_t number = 1; number < g.chunkCount; ++number)
    g.cuts.push_back(cutBefore(sound, number * Geometry::framesPerChunk));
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
