// The whole program on Japanese speech with a real Whisper model (base): what it writes is
// scored against what was said (tests/tools/score_transcript.py), sentence by sentence. The
// model, the recordings and their truth files are readied once by ctest
// (tests/tools/real-model-fixtures.sh) in the folder SORAFUMI_REAL_MODEL_DIR names.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "speech/ggml_conversion.h"
#include "support/control_group.h"
#include "support/engine_gate.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The bound on the reading's character error rate of the short recording: the figure base
// gives there through the program with its own detection model, 0.030 (bench/quality-bench.sh
// with BENCH_RECORDINGS=short BENCH_MODELS=base BENCH_TOOLS=sorafumi), plus 0.05 for a change of
// the engine's floating-point paths (another processor's kernels can choose another token here
// and there), not for a change of what is decoded.
constexpr double kReadingErrorBound = 0.08;
// The same for the long recording: base's 0.047 there, plus 0.05.
constexpr double kLongReadingErrorBound = 0.10;
// The bounds on the punctuation base writes: the shares of the spoken sentence marks and commas
// it gives (tests/tools/score_transcript.py on the program's document), 0.80 and 0.80 on the
// short recording and 0.87 and 0.78 on the long one, less 0.1 for another processor's kernels.
constexpr double kShortMarks = 0.7;
constexpr double kShortCommas = 0.7;
constexpr double kLongMarks = 0.77;
constexpr double kLongCommas = 0.68;
// How far from its sentence's start a line's time may lie, in seconds, at worst and as the
// median (the scorer counts a whole-second time as the whole second it names).
constexpr double kStartTolerance = 1.5;
constexpr double kMedianStartTolerance = 0.5;

fs::path realDir() {
  const char* dir = std::getenv("SORAFUMI_REAL_MODEL_DIR");
  if (dir == nullptr) throw std::runtime_error("SORAFUMI_REAL_MODEL_DIR is not set (run by ctest)");
  return dir;
}

std::map<std::string, std::string> environmentIn(const fs::path& dir) {
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"SORAFUMI_MODEL", (realDir() / "model.bin").string()},
          {"SORAFUMI_VAD_MODEL", (realDir() / "vad.bin").string()},
          {"SORAFUMI_WORKERS", "1"}};
}

struct Score {
  double readingError = 1.0;
  // Shares of the spoken sentence marks and commas written, and of the lines that hold the
  // starts of several sentences (score_transcript.py); -1 where it gave none.
  double marks = -1;
  double commas = -1;
  double joinedLines = -1;
  std::vector<std::optional<double>> startErrors;  // per sentence; none when nothing came
  std::string silenceLines;                        // the JSON list
  std::string raw;
};

Score score(const std::string& recording, const fs::path& document, const fs::path& dir) {
  const fs::path console = dir / "score.json";
  BackgroundRun run((realDir() / "python/bin/python3").string(),
                    {(fs::path(SORAFUMI_SOURCE_DIR) / "tests/tools/score_transcript.py").string(),
                     (realDir() / (recording + ".json")).string(), document.string()},
                    {{"PATH", "/usr/bin:/bin"}}, console, false);
  const auto ending = run.waitFor(std::chrono::seconds(120));
  if (!ending || ending->status != 0)
    throw std::runtime_error("scoring failed: " + readFile(console));
  Score s;
  s.raw = readFile(console);
  const nlohmann::json scored = nlohmann::json::parse(s.raw);
  s.readingError = scored.at("cer_reading").get<double>();
  for (const nlohmann::json& error : scored.at("start_errors"))
    s.startErrors.push_back(error.is_null() ? std::nullopt
                                            : std::optional<double>(error.get<double>()));
  s.silenceLines = scored.at("silence_lines").dump();
  for (auto [name, share] :
       {std::pair{"marks", &s.marks}, {"commas", &s.commas}, {"joined_lines", &s.joinedLines}}) {
    if (scored.contains(name) && scored.at(name).is_number())
      *share = scored.at(name).get<double>();
  }
  return s;
}

void expectEverySentenceOnTime(const Score& s, size_t sentences) {
  ASSERT_EQ(s.startErrors.size(), sentences) << s.raw;
  std::vector<double> errors;
  for (size_t i = 0; i < sentences; ++i) {
    ASSERT_TRUE(s.startErrors[i].has_value()) << "sentence " << i << " was lost: " << s.raw;
    errors.push_back(std::abs(*s.startErrors[i]));
    EXPECT_LE(errors.back(), kStartTolerance) << "sentence " << i << ": " << s.raw;
  }
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  EXPECT_LE(errors[errors.size() / 2], kMedianStartTolerance) << "median: " << s.raw;
}

// The punctuation a reader needs, and a line for each sentence: at least `marks` of the spoken
// sentence marks and `commas` of the commas written, and at most one line in 20 holding the
// starts of two sentences, whose second start would be hidden.
void expectSentencesMarked(const Score& s, double marks, double commas) {
  EXPECT_GE(s.marks, marks) << s.raw;
  EXPECT_GE(s.commas, commas) << s.raw;
  EXPECT_GE(s.joinedLines, 0.0) << s.raw;
  EXPECT_LE(s.joinedLines, 0.05) << s.raw;
}

// The program's document of `recording` (its .wav and .json in the real-model folder), made in
// `dir` and scored.
// `model` names the model file in the real-model folder.
Score transcribed(const std::string& recording, const fs::path& dir,
                  const std::string& model = "model.bin") {
  auto env = environmentIn(dir);
  env["SORAFUMI_MODEL"] = (realDir() / model).string();
  const ProgramRun run = runSorafumi(
      {(realDir() / (recording + ".wav")).string(), "--out", (dir / "out").string()}, env);
  if (run.status != 0) throw std::runtime_error("the program failed: " + run.out);
  // Japanese speech is never taken for another language.
  EXPECT_EQ(run.out.find("日本語ではなく"), std::string::npos) << run.out;
  return score(recording, dir / "out" / (recording + "_文字起こし.md"), dir);
}

// The lines of `document` whose text holds `word`.
size_t linesHolding(const std::string& document, const std::string& word) {
  size_t n = 0;
  for (const std::string& line : linesOf(document))
    if (line.rfind("[", 0) == 0 && line.find(word) != std::string::npos) ++n;
  return n;
}

// Run again on `input` into `out` with `env`, a finished job writes `document` from its journal
// with the line that says so ("前回文字にした結果を使います（" + `done` + " 済み）"), handing the
// engine nothing to decode.
void expectReusedWhole(const fs::path& input, const fs::path& out,
                       const std::map<std::string, std::string>& env, const fs::path& gateDir,
                       const std::string& done, const std::string& document) {
  const EngineGate gate(gateDir);
  const ProgramRun again =
      runSorafumi({input.string(), "--out", out.string()}, gate.recording(env));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("  前回文字にした結果を使います（" + done + " 済み）"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(gate.handed(), std::vector<int64_t>{}) << "decoded again";
  EXPECT_EQ(readFile(out / input.stem().concat("_文字起こし.md")), document);
}

// A run on `input` killed outright while the engine holds its chunk `last` (each chunk's speech
// one decoding call), run again, goes on at that chunk and writes `document` byte for byte.
void expectResumedAfterAKill(const fs::path& input, const fs::path& dir, int last,
                             const std::string& document) {
  const auto env = environmentIn(dir / "killed");
  const fs::path out = dir / "out";
  const std::vector<std::string> command = {input.string(), "--out", out.string()};
  const std::string before = std::to_string(last - 1) + "/" + std::to_string(last);
  {
    const EngineGate gate(dir / "engine-gate");
    const fs::path console = dir / "killed.txt";
    BackgroundRun killed(command, gate.environment(env, last), console);
    ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(600))) << readFile(console);
    ASSERT_NE(readFile(console).find("  " + before + " 済み"), std::string::npos)
        << readFile(console);
    killed.signal(SIGKILL);
    const auto ending = killed.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(ending);
    ASSERT_EQ(ending->signal, SIGKILL);
  }
  const fs::path written = out / input.stem().concat("_文字起こし.md");
  ASSERT_FALSE(fs::exists(written));
  const ProgramRun resumed = runSorafumi(command, env);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(resumed.out.find("  前回の続きから始めます（" + before + " 済み）"), std::string::npos)
      << resumed.out;
  EXPECT_EQ(readFile(written), document);
}

}  // namespace

// Ten sentences of a meeting, a lecture, numbers, loanwords and an interview, with two minutes
// of digital silence after the fifth.
TEST(RealModel, ShortRecordingIsReadWithinTheBoundAndEveryLineOnTime) {
  const TempDir dir;
  const Score s = transcribed("short", dir.path());
  EXPECT_LT(s.readingError, kReadingErrorBound) << s.raw;
  expectEverySentenceOnTime(s, 10);
  EXPECT_EQ(s.silenceLines, "[]");
  expectSentencesMarked(s, kShortMarks, kShortCommas);
}

// English speech still gets its transcript, with one line saying what the model heard.
TEST(RealModel, EnglishSpeechIsToldAsEnglish) {
  const TempDir dir;
  const fs::path english = dir.path() / "english.wav";
  BackgroundRun spoken(
      "/usr/bin/espeak-ng",
      {"-v", "en", "-s", "150", "-w", english.string(),
       "Good morning everyone. Today we will talk about the results of last quarter. Sales grew "
       "by twelve percent, and the new product was a success."},
      {{"PATH", "/usr/bin:/bin"}}, dir.path() / "espeak.txt", false);
  const auto ending = spoken.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ending && ending->status == 0) << readFile(dir.path() / "espeak.txt");
  const ProgramRun run = runSorafumi({english.string(), "--out", (dir.path() / "out").string()},
                                     environmentIn(dir.path()));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(
      run.out.find("\n  話されているのは日本語ではなく英語のようです。日本語として文字にしますが、"
                   "内容は正しくない恐れがあります\n"),
      std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "english_文字起こし.md"));
}

// 12:22 of audio: the 25 sentences over and over, 1 to 2 s apart, and one across 10:00 after
// 40 s of silence. The engine writes several sentences to a segment here: each is a line of its
// own at its own start, the sentences of numbers too, which take far longer to say than their
// characters' share of the segment.
TEST(RealModel, LongRecordingHasEverySentenceOnTime) {
  const TempDir dir;
  const Score s = transcribed("long", dir.path());
  EXPECT_LT(s.readingError, kLongReadingErrorBound) << s.raw;
  expectEverySentenceOnTime(s, 126);
  expectSentencesMarked(s, kLongMarks, kLongCommas);
}

// The default model on a meeting of 25 sentences 1.0 to 1.5 s apart, where it wrote its lines
// without 。 and 、 once a window began without them: every sentence marked and on time. The
// bounds: 0.007 of reading errors, a worst start 0.95 s late and every mark and comma written
// (README, "Punctuation"), less what another processor's kernels may change.
TEST(RealModelTurbo, DenseMeetingIsMarkedSentenceBySentenceAndOnTime) {
  const TempDir dir;
  const Score s = transcribed("meeting", dir.path(), "turbo.bin");
  EXPECT_LT(s.readingError, 0.05) << s.raw;
  expectEverySentenceOnTime(s, 25);
  EXPECT_EQ(s.silenceLines, "[]");
  expectSentencesMarked(s, 0.95, 0.8);
}

// 10:12 of audio: three sentences, silence, a sentence whose middle is at 10:00 where the first
// 600-second chunk ends, and two more. One test, as the uninterrupted run it checks first is also
// what the resumed run must write, and it is the costly part.
//
// The sentence across the chunks' edge
// ("新しいソフトウェアのアップデートをインストールしてください") is one line at its start, with the
// words of both halves, and no other line repeats either. Then a run killed outright while the
// engine holds the second chunk, run again, takes the first chunk from its journal, recognises the
// second anew and writes that document byte for byte; run again once finished, it recognises
// nothing.
TEST(RealModel, SentenceAcrossTheChunkEdgeComesOutOnceAndAResumedRunWritesTheSame) {
  const TempDir dir;
  const fs::path input = realDir() / "boundary.wav";
  const fs::path whole = dir / "whole";
  const ProgramRun run =
      runSorafumi({input.string(), "--out", whole.string()}, environmentIn(dir / "whole-run"));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string document = readFile(whole / "boundary_文字起こし.md");
  const Score s = score("boundary", whole / "boundary_文字起こし.md", dir.path());
  expectEverySentenceOnTime(s, 6);
  EXPECT_EQ(s.silenceLines, "[]");
  EXPECT_EQ(linesHolding(document, "アップデート"), 1u) << document;
  EXPECT_EQ(linesHolding(document, "インストール"), 1u) << document;
  for (const std::string& line : linesOf(document)) {
    if (line.find("インストール") != std::string::npos) {
      EXPECT_NE(line.find("アップデート"), std::string::npos) << "cut in two: " << document;
    }
  }

  expectReusedWhole(input, whole, environmentIn(dir / "whole-run"), dir / "rerun-gate", "2/2",
                    document);
  expectResumedAfterAKill(input, dir.path(), 2, document);
}

// 20:12 of audio: boundary's sentences, and one more across 20:00 before its last two, so that
// both later chunks begin at the pause before a sentence, seconds before their boundaries. A run
// killed while the engine holds the third chunk goes on at the third; run again once finished,
// it recognises nothing.
TEST(RealModel, ThreeChunksKilledInTheLastResumeThereAndAFinishedRunIsReusedWhole) {
  const TempDir dir;
  const fs::path input = realDir() / "chunks3.wav";
  const fs::path whole = dir / "whole";
  const auto env = environmentIn(dir / "whole-run");
  const ProgramRun run = runSorafumi({input.string(), "--out", whole.string()}, env);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string document = readFile(whole / "chunks3_文字起こし.md");
  const Score s = score("chunks3", whole / "chunks3_文字起こし.md", dir.path());
  expectEverySentenceOnTime(s, 7);
  EXPECT_EQ(s.silenceLines, "[]");
  expectReusedWhole(input, whole, env, dir / "rerun-gate", "3/3", document);
  expectResumedAfterAKill(input, dir.path(), 3, document);
}

// Under every address-space or data limit, a run ends with its work done or with the line that
// says the memory is short, and status 1: never by a signal (an assertion of the engine, a
// crash, the kernel's kill), never with anything of the engine's on the console.
struct MemoryLimit {
  const char* limit;  // prlimit's option
  int mebibytes;
  const char* recording;
};

// As the test's name shows it, in place of the struct's bytes.
void PrintTo(const MemoryLimit& m, std::ostream* out) {
  *out << m.recording << " under --" << m.limit << "=" << m.mebibytes << "MiB";
}

// Whether the run's last line says the memory is short: at load, or for `input`'s job.
bool saysTheMemoryIsShort(const ProgramRun& run, const fs::path& input) {
  return !run.console.empty() &&
         (run.console.back() == "❌ メモリが足りません" ||
          run.console.back() == "❌ " + input.string() + "：メモリが足りません");
}

class UnderAMemoryLimit : public testing::TestWithParam<MemoryLimit> {};

TEST_P(UnderAMemoryLimit, EndsDoneOrSaysTheMemoryIsShort) {
  const MemoryLimit& m = GetParam();
  const TempDir dir;
  const fs::path input = realDir() / (std::string(m.recording) + ".wav");
  const ProgramRun run = runSorafumi(
      {input.string(), "--out", (dir / "out").string()}, environmentIn(dir.path()),
      {"/usr/bin/prlimit",
       "--" + std::string(m.limit) + "=" + std::to_string(int64_t{m.mebibytes} << 20), "--"});
  EXPECT_EQ(run.signal, 0) << run.out;
  EXPECT_EQ(run.err, "");
  if (run.status == 0) {
    EXPECT_TRUE(fs::exists(dir / "out" / (std::string(m.recording) + "_文字起こし.md")));
    return;
  }
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(saysTheMemoryIsShort(run, input)) << run.out;
}

std::vector<MemoryLimit> memoryLimits() {
  std::vector<MemoryLimit> limits;
  for (const char* limit : {"as", "data"}) {
    for (int mebibytes = 200; mebibytes <= 1200; mebibytes += 100)
      limits.push_back({limit, mebibytes, "short"});
  }
  // Where the plan refuses, and where it takes the job with one state (each a few minutes).
  for (const auto& [limit, mebibytes] : {std::pair{"as", 1000}, {"as", 1500}, {"data", 1100}})
    limits.push_back({limit, mebibytes, "long"});
  return limits;
}

INSTANTIATE_TEST_SUITE_P(Limits, UnderAMemoryLimit, testing::ValuesIn(memoryLimits()),
                         [](const testing::TestParamInfo<MemoryLimit>& each) {
                           return std::string(each.param.recording) + "_" + each.param.limit + "_" +
                                  std::to_string(each.param.mebibytes);
                         });

// A control group's memory limit, in either cgroup version, is met the same way: the job is
// planned within it, or refused with the line, and the kernel never kills the run. Needs root
// and a writable memory controller; skipped elsewhere.
TEST(RealModel, InAMemoryGroupEndsDoneOrSaysTheMemoryIsShort) {
  for (const int mebibytes : {300, 700, 1000}) {
    SCOPED_TRACE(mebibytes);
    const ControlGroup group = ControlGroup::withMemoryLimit(int64_t{mebibytes} << 20);
    if (!group.unavailable().empty()) GTEST_SKIP() << group.unavailable();
    const TempDir dir;
    const fs::path input = realDir() / "long.wav";
    const fs::path console = dir / "console.txt";
    // The answer comes back as the child's status: 0 done, 1 refused with the line, else how
    // it went wrong, with the console kept for the message.
    const int answer = group.answerInGroup([&] {
      const ProgramRun run =
          runSorafumi({input.string(), "--out", (dir / "out").string()}, environmentIn(dir.path()));
      writeFile(console, run.out + run.err);
      if (run.signal != 0) return 10 + run.signal;
      if (run.status == 0) return fs::exists(dir / "out" / "long_文字起こし.md") ? 0 : 2;
      return run.status == 1 && saysTheMemoryIsShort(run, input) && run.err.empty() ? 1 : 3;
    });
    ASSERT_NE(answer, -1) << "the group took no process";
    EXPECT_TRUE(answer == 0 || answer == 1) << answer << ": " << readFile(console);
  }
}

// openai/whisper-tiny's and -base's transformers files, converted here, are byte for byte the
// files that tests/tools/fetch_model.py writes from them: base is the one the other real-model
// tests transcribe with, unless the hub serves its ggml file.
TEST(RealModelConversion, TinyAndBaseAreWhatThePythonConverterWrites) {
  for (const char* name : {"tiny", "base"}) {
    SCOPED_TRACE(name);
    const TempDir dir;
    sorafumi::speech::convertToGgml(realDir() / (std::string(name) + "-transformers"),
                                    dir / "model.bin");
    const std::string converted = readFile(dir / "model.bin");
    const std::string python = readFile(realDir() / (std::string(name) + "-python.bin"));
    ASSERT_EQ(converted.size(), python.size());
    EXPECT_TRUE(converted == python);
  }
}
