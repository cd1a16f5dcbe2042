#include "job/process.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "audio/readable_input.h"
#include "audio/sound_file.h"
#include "audio/to_wav.h"
#include "common/error_words.h"
#include "common/failure.h"
#include "common/hms.h"
#include "common/say.h"
#include "common/status_line.h"
#include "document/claim.h"
#include "document/commit.h"
#include "document/origin.h"
#include "document/text.h"
#include "document/transcript_line.h"
#include "job/chunk_audio.h"
#include "job/chunk_run.h"
#include "job/chunk_status.h"
#include "job/resume.h"
#include "job/work_folder.h"
#include "job/worker_plan.h"
#include "speech/transcript_repair.h"
#include "util/memory_room.h"
#include "util/processors.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// Everything besides the chunks' audio that decides the job's lines: a journal is used only
// under the same key. The input's content finds the journal again when the file was moved or
// renamed; each chunk's own audio is checked before it is reused.
std::string journalKey(const fs::path& input, const ChunkRecogniser& recognise) {
  return "input " + util::contentFingerprint(input) + "\nstep " + std::to_string(step) + "\nrate " +
         std::to_string(audio::kSampleRate) + "\n" + recognise.identity;
}

// The chunks an earlier run finished whose audio is what the chunk holds now; says how many.
ChunkPhrases reusedChunks(const Resume& resume, const audio::SoundFile& sound, const Geometry& g) {
  ChunkPhrases lines =
      resume.reusable(g.chunkCount, [&](int64_t number) { return chunkAudioId(sound, g, number); });
  const std::string counted =
      std::to_string(lines.size()) + "/" + std::to_string(g.chunkCount) + " 済み）";
  if (g.chunkCount > 0 && static_cast<int64_t>(lines.size()) == g.chunkCount) {
    say("  前回文字にした結果を使います（" + counted);
  } else if (!lines.empty()) {
    say("  前回の続きから始めます（" + counted);
  }
  return lines;
}

// What an interrupt leaves of a job with `kept` of its `count` chunks in the journal, said as its
// last line: nothing when none is kept.
std::string interruptedLine(int64_t kept, int64_t count) {
  if (kept <= 0) return {};
  return "  中断しました。文字にし終えた部分（" + std::to_string(kept) + "/" +
         std::to_string(count) +
         "）は残してあります。同じコマンドをもう一度実行すると、続きから始めます";
}

// The document's lines: each chunk's phrases repaired by the rules of this program, whatever
// program recognised them (the journal keeps what the engine said), and what was changed.
struct Transcript {
  std::vector<std::string> lines;
  speech::Mended mended;
};

Transcript transcriptOf(const ChunkPhrases& chunks) {
  Transcript transcript;
  for (const auto& [number, phrases] : chunks) {
    const speech::RepairedChunk repaired = speech::repairTranscript(phrases);
    for (const speech::Phrase& phrase : repaired.phrases) {
      transcript.lines.push_back(document::transcriptLine(phrase.start, phrase.text));
    }
    transcript.mended += repaired.mended;
  }
  return transcript;
}

// Says once for the input what the repair of the engine's known failures changed, so that no
// line disappears unseen.
void sayMended(const speech::Mended& mended) {
  if (!mended.any()) return;
  std::vector<std::string> parts;
  if (mended.shortened > 0)
    parts.push_back("話せる速さや回数を超えた繰り返しを縮めた行 " +
                    std::to_string(mended.shortened));
  if (mended.repeated > 0)
    parts.push_back("話せる速さを超えて続いた同じ行を除いた数 " + std::to_string(mended.repeated));
  if (mended.invented > 0)
    parts.push_back("話のない所の決まり文句を除いた数 " + std::to_string(mended.invented));
  std::string line = "  音声認識によくある誤りを直しました（";
  for (size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? "・" : "") + parts[i];
  say(line + "）");
}

// What the user can do when the document could not be written at the very end: the text is in
// the journal, so the same command finishes at once once the cause is gone.
std::string adviceForFailedSave(const std::error_code& error) {
  if (error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
      error.value() == EDQUOT) {
    return "文字にした結果は残してあります。空きを作るか --out "
           "で別の保存先を指定して、もう一度実行すると、すぐに終わります";
  }
  return "文字にした結果は残してあります。--out "
         "で別の保存先を指定して、もう一度実行すると、すぐに終わります";
}

void save(document::DocumentClaim& claim, const Job& job, const Geometry& g,
          const std::string& model, const std::vector<std::string>& lines,
          std::chrono::steady_clock::time_point started) {
  try {
    document::commitAndAnnounce(
        claim, document::documentText(job.input, job.link, g.duration, model, lines), job.stagedAs,
        document::Work{lines.size(), started});
  } catch (const std::system_error& error) {
    throw Failure("文字起こしを保存できませんでした：" + errorInWords(error) + "\n  （" +
                  adviceForFailedSave(error.code()) + "）");
  }
}

}  // namespace

fs::path journalsDir(const Settings& settings) {
  return settings.stateDir / "jobs";
}

fs::path process(const Job& job, const ChunkRecogniser& recognise, const Settings& settings) {
  const auto started = std::chrono::steady_clock::now();
  const WorkFolder work(settings.tempDir);

  say("▶ " + job.input.filename().string() + "：音声を読み込んでいます");
  // Before hours of work: an input that cannot be read or a document that cannot be written
  // fails now.
  audio::requireReadable(job.input);
  const document::NamingRules naming{job.taken, job.runStarted, document::originsDir(settings)};
  document::DocumentClaim claim = document::claimDocument(job.input, job.outDir, naming);
  Resume resume(journalsDir(settings), journalKey(job.input, recognise));

  try {
    const audio::Normalised normalised =
        audio::toWav(job.input, work.path(), audio::converterPath(settings.searchPath));
    for (const std::string& notice : normalised.notices) say(notice);
    const audio::SoundFile sound(normalised.wav);
    const Geometry g = measure(sound, normalised.shownLength);
    say("  長さ " + hms(g.duration) + "（" + std::to_string(g.chunkCount) +
        "個に分けて文字にします）");

    ChunkPhrases chunks = reusedChunks(resume, sound, g);
    const auto reused = static_cast<int64_t>(chunks.size());
    const Machine machine{util::processorCount(), util::memoryRoom(), recognise.stateBytes,
                          util::addressSpaceLimited(), recognise.gpu};
    const WorkerPlan plan = planWorkers(machine, g.chunkCount - reused, workerCount(settings));
    {
      FileStatus status(g.chunkCount, chunks, started);
      const InterruptNote note([&resume, reused, count = g.chunkCount] {
        return interruptedLine(reused + resume.recorded(), count);
      });
      recogniseChunks({sound, g, recognise, resume, status}, plan, chunks);
    }
    const Transcript transcript = transcriptOf(chunks);
    sayMended(transcript.mended);
    save(claim, job, g, recognise.model, transcript.lines, started);
  } catch (...) {
    resume.failed();
    throw;
  }
  resume.finished();
  return claim.destination();
}

}  // namespace sorafumi::job
