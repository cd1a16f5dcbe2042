#include "job/process.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/readable_input.h"
#include "audio/sound_file.h"
#include "audio/to_wav.h"
#include "common/failure.h"
#include "common/hms.h"
#include "common/say.h"
#include "common/step.h"
#include "job/chunk_status.h"
#include "job/journal.h"
#include "job/save_transcript.h"
#include "job/work_folder.h"
#include "util/processors.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// How the normalised audio is cut.
struct Geometry {
  double sampleRate = 0;
  int64_t total = 0;  // frames
  int64_t framesPerChunk = 0;
  int64_t chunkCount = 0;
  double duration = 0;  // seconds

  double offset(int64_t number) const {
    return static_cast<double>((number - 1) * framesPerChunk) / sampleRate;
  }
};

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

// Writes the frames of chunk `number` into a WAV file of their own; only these samples are
// held, and only until the file is written.
void cutChunk(const fs::path& wav, const Geometry& g, int64_t number, const fs::path& chunk) {
  audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  const int64_t start = (number - 1) * g.framesPerChunk;
  const int64_t length = std::min(g.total - start, g.framesPerChunk);
  std::vector<int16_t> samples;
  try {
    samples.resize(static_cast<size_t>(length) * static_cast<size_t>(sound.channels()));
  } catch (const std::bad_alloc&) {
    throw Failure("メモリが足りません");
  }
  sound.seek(start);
  const int64_t got = sound.read(samples);
  samples.resize(static_cast<size_t>(got) * static_cast<size_t>(sound.channels()));
  audio::SoundFile out = audio::SoundFile::createLike(chunk, sound);
  out.write(samples);
  out.close();
}

// The chunks still to recognise, shared by the workers. Progress lines come out in chunk
// order whatever order the chunks finish in; the first failing chunk in chunk order decides
// the job's failure, and no new chunk is started after a failure.
class ChunkRun {
 public:
  ChunkRun(const fs::path& wav, const fs::path& work, const Geometry& g, Journal& journal,
           const Recogniser& recognise, int threads, FileStatus& status)
      : wav_(wav),
        work_(work),
        g_(g),
        journal_(journal),
        recognise_(recognise),
        threads_(threads),
        status_(status) {
    for (const auto& [number, lines] : journal.chunks()) done_.insert(number);
    for (int64_t number = 1; number <= g.chunkCount; ++number) {
      if (!done_.contains(number)) pending_.push_back(number);
    }
    std::lock_guard lock(mutex_);
    reportInOrder();
  }

  void work() {
    for (;;) {
      int64_t number = 0;
      {
        std::lock_guard lock(mutex_);
        if (!failures_.empty() || next_ == pending_.size()) return;
        number = pending_[next_++];
      }
      const fs::path chunk = chunkFile(work_, number);
      try {
        recogniseChunk(number, chunk);
        std::lock_guard lock(mutex_);
        done_.insert(number);
        reportedNew_.insert(number);
        reportInOrder();
      } catch (...) {
        std::error_code ignored;
        fs::remove(chunk, ignored);
        std::lock_guard lock(mutex_);
        failures_.emplace(number, std::current_exception());
      }
    }
  }

  // Rethrows the failure of the first failing chunk, if any.
  void finish() const {
    if (!failures_.empty()) std::rethrow_exception(failures_.begin()->second);
  }

 private:
  void recogniseChunk(int64_t number, const fs::path& chunk) {
    cutChunk(wav_, g_, number, chunk);
    const double offset = g_.offset(number);
    std::vector<std::string> lines;
    try {
      const ChunkProgress progress = status_.progress(number);
      lines = recognise_.transcribe(chunk, offset, threads_, progress);
      progress(100);
    } catch (const std::exception& error) {
      throw Failure(hms(offset) + " からの部分で失敗しました：" + error.what());
    }
    // Durable before the progress line says the chunk is done.
    journal_.record(number, lines);
    std::error_code ignored;
    fs::remove(chunk, ignored);
  }

  // Says the progress line of every chunk finished in this run, in order, up to the first one
  // not finished yet. Chunks an earlier run finished pass without a line.
  void reportInOrder() {
    while (done_.contains(reported_ + 1)) {
      ++reported_;
      if (!reportedNew_.contains(reported_)) continue;
      say("  " + std::to_string(reported_) + "/" + std::to_string(g_.chunkCount) + " 済み（" +
          hms(std::min(g_.offset(reported_) + step, g_.duration)) + " まで）");
    }
  }

  const fs::path& wav_;
  const fs::path& work_;
  const Geometry& g_;
  Journal& journal_;
  const Recogniser& recognise_;
  const int threads_;
  FileStatus& status_;

  std::vector<int64_t> pending_;
  std::mutex mutex_;
  size_t next_ = 0;
  std::set<int64_t> done_;         // finished, in this run or an earlier one
  std::set<int64_t> reportedNew_;  // finished in this run
  int64_t reported_ = 0;           // the last chunk whose turn to be reported has come
  std::map<int64_t, std::exception_ptr> failures_;
};

// Everything that decides the job's lines: a journal is reused only under the same key.
std::string journalKey(const fs::path& input, const Recogniser& recognise) {
  return "input " + util::contentFingerprint(input) + "\nstep " + std::to_string(step) + "\nrate " +
         std::to_string(audio::kSampleRate) + "\n" + recognise.identity;
}

}  // namespace

WorkerPlan planWorkers(int processors, int64_t chunks, std::optional<int> forced) {
  processors = std::max(processors, 1);
  WorkerPlan plan;
  if (forced) {
    plan.workers = *forced;
  } else {
    plan.workers = std::clamp(processors / 2, 1, 8);
  }
  plan.workers = static_cast<int>(std::clamp<int64_t>(chunks, 1, plan.workers));
  plan.threadsEach = std::max(1, processors / plan.workers);
  return plan;
}

void process(const fs::path& input, const fs::path& outDir, const std::optional<std::string>& link,
             const Recogniser& recognise, const Settings& settings, std::set<fs::path>& written) {
  const auto started = std::chrono::steady_clock::now();
  const WorkFolder work(settings.tempDir);

  say("▶ " + input.filename().string() + "：音声を読み込んでいます");
  // Before hours of work: an input that cannot be read, a document that cannot be written, or
  // a journal that another run holds, fails now.
  audio::requireReadable(input);
  const fs::path destination = documentPath(input, outDir, written);
  checkDocumentPlace(destination);
  Journal journal(settings.jobsDir, journalKey(input, recognise));

  try {
    const fs::path wav = audio::toWav(input, work.path(), settings.ffmpeg);
    const Geometry g = measure(wav);
    say("  長さ " + hms(g.duration) + "（" + std::to_string(g.chunkCount) +
        "個に分けて文字にします）");

    const size_t before =
        std::count_if(journal.chunks().begin(), journal.chunks().end(),
                      [&](const auto& chunk) { return chunk.first <= g.chunkCount; });
    if (before > 0) {
      say("  前回の続きから始めます（" + std::to_string(before) + "/" +
          std::to_string(g.chunkCount) + " 済み）");
    }

    const WorkerPlan plan = planWorkers(
        util::processorCount(), g.chunkCount - static_cast<int64_t>(before), settings.workers);
    {
      FileStatus status(g.chunkCount, static_cast<int64_t>(before), started);
      ChunkRun run(wav, work.path(), g, journal, recognise, plan.threadsEach, status);
      if (plan.workers == 1) {
        run.work();
      } else {
        std::vector<std::jthread> workers;
        for (int i = 0; i < plan.workers; ++i) workers.emplace_back([&run] { run.work(); });
      }
      run.finish();
    }

    std::vector<std::string> lines;
    for (const auto& [number, chunkLines] : journal.chunks()) {
      if (number <= g.chunkCount) lines.insert(lines.end(), chunkLines.begin(), chunkLines.end());
    }
    try {
      saveTranscript(destination, input, link, g.duration, lines, started);
    } catch (const std::system_error& error) {
      throw Failure("文字起こしを保存できませんでした：" + std::string(error.what()) +
                    "\n  （文字にした結果は残してあります。空きを作るか --out "
                    "で別の保存先を指定して、もう一度"
                    "実行すると、すぐに終わります）");
    }
  } catch (...) {
    // A job that failed before it finished any chunk has nothing to resume.
    if (journal.chunks().empty()) journal.remove();
    throw;
  }
  journal.remove();
  written.insert(destination);
}

}  // namespace sorafumi::job
