#include "job/chunk_run.h"

#include <mutex>
#include <set>

#include "common/failure.h"
#include "common/hms.h"
#include "common/say.h"
#include "util/lanes.h"

namespace sorafumi::job {

namespace {

// The chunks still to recognise, shared by the workers.
class ChunkRun {
 public:
  ChunkRun(const ChunkWork& work, const speech::DecodingShare& share, ChunkPhrases& phrases)
      : work_(work), share_(share), phrases_(phrases) {
    for (int64_t number = 1; number <= work.geometry.chunkCount; ++number) {
      if (!phrases.contains(number)) pending_.push_back(number);
    }
  }

  // Every chunk still to recognise, on `workers` workers side by side; the failure of the first
  // failing chunk is thrown.
  void run(int workers) {
    util::runInLanes(pending_.size(), static_cast<size_t>(workers), [this](size_t i) {
      const int64_t number = pending_[i];
      std::vector<speech::Phrase> said = recognise(number);
      const std::lock_guard lock(mutex_);
      phrases_[number] = std::move(said);
      recognisedHere_.insert(number);
      reportInOrder();
    });
  }

 private:
  std::vector<speech::Phrase> recognise(int64_t number) {
    const Geometry& g = work_.geometry;
    // Held only while the chunk is recognised: each chunk in flight costs its own samples.
    ChunkAudio audio = chunkAudio(work_.sound, g, number);
    std::vector<speech::Phrase> said;
    // The first speech is where a recording in another language shows: told once, as it is
    // recognised (a first chunk taken from an earlier run was told then).
    speech::HeardLanguage heard;
    try {
      const ChunkProgress progress = work_.status.progress(number);
      said = work_.recognise.transcribe(audio.samples, g.offset(number), share_, progress,
                                        number == 1 ? &heard : nullptr);
      progress(100);
    } catch (const std::exception& error) {
      // Named as its progress line names its end, by the boundary it was cut near.
      throw Failure(hms(g.nominalOffset(number)) + " からの部分で失敗しました：" + error.what());
    }
    audio.samples = {};
    if (speech::clearlyNotJapanese(heard)) {
      say("  話されているのは日本語ではなく" + speech::languageName(heard.code) +
          "のようです。日本語として文字にしますが、内容は正しくない恐れがあります");
    }
    // Kept before the progress line says the chunk is done.
    work_.resume.record(number, RecordedChunk{std::move(audio.id), said});
    return said;
  }

  // Says the progress line of every chunk recognised in this run, in order, up to the first one
  // not finished yet. Chunks taken from an earlier run pass without a line. Called under the
  // lock.
  void reportInOrder() {
    const Geometry& g = work_.geometry;
    while (phrases_.contains(reported_ + 1)) {
      ++reported_;
      if (!recognisedHere_.contains(reported_)) continue;
      say("  " + std::to_string(reported_) + "/" + std::to_string(g.chunkCount) + " 済み（" +
          hms(g.end(reported_)) + " まで）");
    }
  }

  const ChunkWork& work_;
  const speech::DecodingShare share_;
  std::vector<int64_t> pending_;

  std::mutex mutex_;  // guards everything below, and `phrases_`
  ChunkPhrases& phrases_;
  std::set<int64_t> recognisedHere_;
  int64_t reported_ = 0;  // the last chunk whose turn to be reported has come
};

}  // namespace

void recogniseChunks(const ChunkWork& work, const WorkerPlan& plan, ChunkPhrases& phrases) {
  ChunkRun(work, {plan.states, plan.threads}, phrases).run(plan.workers);
}

}  // namespace sorafumi::job
