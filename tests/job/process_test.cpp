#include "job/process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/hms.h"
#include "speech/prepare_japanese.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/wav.h"
#include "util/sha256.h"

using namespace sorafumi::job;
using sorafumi::Failure;
using sorafumi::hms;
using sorafumi::speech::DecodingShare;
using sorafumi::speech::HeardLanguage;

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each job here stands for a run of its own, begun after every document before it: which
// documents a run may replace is tested with the program itself (tests/job/program_test.cpp).
constexpr auto kAnyTime = std::chrono::system_clock::time_point::max();

// A pattern that differs at every chunk boundary (its period does not divide a chunk), so a
// chunk cut from the wrong place cannot pass for the right one.
int16_t sampleAt(int64_t frame) {
  return static_cast<int16_t>((frame * 37) % 65536 - 32768);
}

void writePatternWav(const std::filesystem::path& file, int64_t frames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) samples[static_cast<size_t>(i)] = sampleAt(i);
  writeWav(file, samples);
}

// What the recogniser is handed for one chunk: its samples, and which chunk it is, told by
// its offset.
struct HandedChunk {
  std::span<const float> samples;
  double offset = 0;
  std::string name() const {
    return "chunk " + std::to_string(static_cast<int64_t>(std::llround(offset / 600)) + 1);
  }
};

// A recogniser that hears the phrases `texts` at the chunk's start, a second each, whatever the
// threads and progress: the document has a line "[" + hms(offset) + "] " + text for each. Where
// it is asked, it hears `language`.
ChunkRecogniser recogniser(
    std::function<std::vector<std::string>(const HandedChunk&, double)> texts,
    std::string identity = "test recogniser", HeardLanguage language = {}) {
  return ChunkRecogniser{std::move(identity),
                         [texts = std::move(texts), language](
                             std::span<const float> samples, double offset, const DecodingShare&,
                             const ChunkProgress&, HeardLanguage* heard) {
                           if (heard) *heard = language;
                           std::vector<sorafumi::speech::Phrase> phrases;
                           int64_t t = 0;
                           for (std::string& text : texts({samples, offset}, offset)) {
                             phrases.push_back({offset, t, t + 100, std::move(text)});
                             t += 100;
                           }
                           return phrases;
                         }};
}

// A recogniser that answers with `lines` and notes the name of every chunk it is handed.
ChunkRecogniser noting(std::vector<std::string>& names,
                       std::function<std::vector<std::string>(const HandedChunk&, double)> lines) {
  return recogniser([&names, lines = std::move(lines)](const HandedChunk& chunk, double offset) {
    names.push_back(chunk.name());
    return lines(chunk, offset);
  });
}

// What a recogniser was handed for one chunk, checked against the normalised audio.
struct SeenChunk {
  std::string name;
  double offset = 0;
  int64_t frames = 0;
  bool samplesMatch = false;
  std::set<std::string> workFolderHolds;
};

class FileJob : public testing::Test {
 protected:
  void SetUp() override {
    // Not made beforehand: the job makes missing parents of its work folder.
    settings.tempDir = tmp();
    settings.workers = "1";
    std::filesystem::create_directory(out());
  }

  std::filesystem::path tmp() const { return dir / "tmp" / "nested"; }
  std::filesystem::path out() const { return dir / "out"; }

  // The job's private work folder: "sorafumi-" and a version 4 UUID, in the temporary folder.
  std::set<std::string> workFolders() const {
    static const std::regex name(
        "sorafumi-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> folders;
    for (const std::string& entry : namesIn(tmp())) {
      if (std::regex_match(entry, name)) folders.insert(entry);
    }
    return folders;
  }

  // A recogniser that checks each chunk's samples and answers one line per chunk.
  ChunkRecogniser recordingRecogniser(std::vector<SeenChunk>& seen) const {
    return recogniser([this, &seen](const HandedChunk& chunk, double offset) {
      SeenChunk s;
      s.name = chunk.name();
      s.offset = offset;
      const std::set<std::string> folders = workFolders();
      if (folders.size() == 1) s.workFolderHolds = namesIn(tmp() / *folders.begin());
      s.frames = static_cast<int64_t>(chunk.samples.size());
      const auto start = static_cast<int64_t>(offset * 16000);
      s.samplesMatch = true;
      for (size_t i = 0; i < chunk.samples.size(); ++i) {
        s.samplesMatch = s.samplesMatch &&
                         chunk.samples[i] == sampleAt(start + static_cast<int64_t>(i)) / 32768.0f;
      }
      seen.push_back(s);
      return std::vector<std::string>{s.name, "second line"};
    });
  }

  void run(const std::filesystem::path& input, const std::optional<std::string>& link,
           const ChunkRecogniser& recognise) {
    written.insert(process({input, out(), link, written, kAnyTime}, recognise, settings));
  }

  TempDir dir;
  sorafumi::Settings settings = testSettings(dir.path());
  std::set<std::filesystem::path> written;
};

const std::string note =
    "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない";

}  // namespace

TEST_F(FileJob, ChunkGeometryConsoleAndDocument) {
  struct Chunk {
    std::string name;
    double offset;
    int64_t frames;
  };
  const struct {
    int64_t frames;
    std::string lengthLine;
    std::vector<Chunk> chunks;
    std::vector<std::string> progress;
  } cases[] = {
      {0, "  長さ 0:00:00（0個に分けて文字にします）", {}, {}},
      {9'600'000,
       "  長さ 0:10:00（1個に分けて文字にします）",
       {{"chunk 1", 0, 9'600'000}},
       {"  1/1 済み（0:10:00 まで）"}},
      {9'600'001,
       "  長さ 0:10:00（2個に分けて文字にします）",
       {{"chunk 1", 0, 9'600'000}, {"chunk 2", 600, 1}},
       // The tail ends with the recording, as long as the length line says: never a time past
       // its end, even where the line repeats the first one's time.
       {"  1/2 済み（0:10:00 まで）", "  2/2 済み（0:10:00 まで）"}},
      {24'000'000,
       "  長さ 0:25:00（3個に分けて文字にします）",
       {{"chunk 1", 0, 9'600'000}, {"chunk 2", 600, 9'600'000}, {"chunk 3", 1200, 4'800'000}},
       {"  1/3 済み（0:10:00 まで）", "  2/3 済み（0:20:00 まで）", "  3/3 済み（0:25:00 まで）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto input = dir / "talk.wav";
    writePatternWav(input, c.frames);
    std::vector<SeenChunk> seen;

    CaptureStdout();
    written.clear();
    run(input, std::nullopt, recordingRecogniser(seen));
    const std::vector<std::string> console = linesOf(GetCapturedStdout());

    ASSERT_EQ(seen.size(), c.chunks.size());
    std::vector<std::string> documentLines;
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].name);
      EXPECT_EQ(seen[i].name, c.chunks[i].name);
      EXPECT_EQ(seen[i].offset, c.chunks[i].offset);
      EXPECT_EQ(seen[i].frames, c.chunks[i].frames);
      EXPECT_TRUE(seen[i].samplesMatch);
      // The chunk is handed over in memory: no chunk file is ever written.
      EXPECT_EQ(seen[i].workFolderHolds, (std::set<std::string>{"audio16k.wav", "lock"}));
      documentLines.push_back("[" + hms(c.chunks[i].offset) + "] " + c.chunks[i].name);
      documentLines.push_back("[" + hms(c.chunks[i].offset) + "] second line");
    }

    std::vector<std::string> expected = {"▶ talk.wav：音声を読み込んでいます", c.lengthLine};
    expected.insert(expected.end(), c.progress.begin(), c.progress.end());
    ASSERT_EQ(console.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(console[i], expected[i]);
    const auto document = out() / "talk_文字起こし.md";
    EXPECT_TRUE(std::regex_match(
        console.back(), std::regex("✅ 保存しました：" + document.string() + "（" +
                                   std::to_string(documentLines.size()) + "行・[0-9]+秒）")))
        << console.back();

    std::string text =
        "# talk 文字起こし\n\n- 長さ：" + c.lengthLine.substr(9, 7) + "\n" + note + "\n\n";
    for (size_t i = 0; i < documentLines.size(); ++i)
      text += (i > 0 ? "\n" : "") + documentLines[i] + "\n";
    EXPECT_EQ(readFile(document), text);
    EXPECT_EQ(namesIn(out()), std::set<std::string>{"talk_文字起こし.md"});
    EXPECT_EQ(namesIn(tmp()), std::set<std::string>{}) << "work folder left behind";
  }
}

// A recording the model clearly hears in another language gets one line naming it, after its
// first chunk, and still its transcript; a close call or Japanese gets none.
TEST_F(FileJob, SpeechClearlyInAnotherLanguageIsToldOnce) {
  const std::string told = "  話されているのは日本語ではなく";
  const struct {
    HeardLanguage heard;
    std::optional<std::string> line;
  } cases[] = {
      {{"en", 0.97f},
       told + "英語のようです。日本語として文字にしますが、内容は正しくない恐れがあります"},
      {{"ko", 0.8f},
       told + "韓国語のようです。日本語として文字にしますが、内容は正しくない恐れがあります"},
      {{"sw", 0.9f},
       told + "言語コード sw "
              "の言語のようです。日本語として文字にしますが、内容は正しくない恐れがあります"},
      {{"en", 0.79f}, std::nullopt},
      {{"ja", 0.99f}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case a recogniser of its own: no case takes the chunks an earlier one kept.
    const std::string name = c.heard.code + " " + std::to_string(c.heard.probability);
    SCOPED_TRACE(name);
    const auto input = dir / "talk.wav";
    // Three chunks: the line comes once, after the first.
    writePatternWav(input, 24'000'000);
    CaptureStdout();
    written.clear();
    run(input, std::nullopt,
        recogniser([](const HandedChunk&, double) { return std::vector<std::string>{"話"}; }, name,
                   c.heard));
    const std::vector<std::string> console = linesOf(GetCapturedStdout());
    std::vector<std::string> expected = {"▶ talk.wav：音声を読み込んでいます",
                                         "  長さ 0:25:00（3個に分けて文字にします）"};
    if (c.line) expected.push_back(*c.line);
    for (const char* done :
         {"  1/3 済み（0:10:00 まで）", "  2/3 済み（0:20:00 まで）", "  3/3 済み（0:25:00 まで）"})
      expected.push_back(done);
    ASSERT_EQ(console.size(), expected.size() + 1) << testing::PrintToString(console);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(console[i], expected[i]);
    EXPECT_TRUE(console.back().starts_with("✅ 保存しました：")) << console.back();
  }
}

// A chunk ends at the quietest moment of the five seconds before its boundary, so that a
// sentence spoken across the boundary is heard whole by one chunk; the progress lines still name
// the boundaries. A pause further back, or none at all, leaves the cut at the boundary.
TEST_F(FileJob, ChunkEndsAtThePauseJustBeforeItsBoundary) {
  const struct {
    double pauseFrom, pauseTo;  // seconds of digital silence in the pattern
    int64_t cut;                // the first frame of chunk 2
  } cases[] = {
      // The middle of the pause: 597.5 s.
      {597.0, 598.0, 9'560'000},
      // A pause that reaches the boundary: the boundary is as quiet as any moment before it.
      {598.0, 600.5, 9'600'000},
      // Further back than the search reaches.
      {593.0, 594.8, 9'600'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pauseFrom);
    constexpr int64_t total = 12'000'000;  // 12:30
    std::vector<int16_t> samples(static_cast<size_t>(total));
    for (int64_t i = 0; i < total; ++i) {
      const auto at = static_cast<double>(i) / 16000;
      const bool paused = at >= c.pauseFrom && at < c.pauseTo;
      samples[static_cast<size_t>(i)] = paused ? int16_t{0} : sampleAt(i);
    }
    const auto input = dir / "talk.wav";
    writeWav(input, samples);
    std::vector<std::pair<double, int64_t>> handed;  // offset, frames
    bool samplesMatch = true;
    const ChunkRecogniser noteChunks = recogniser([&](const HandedChunk& chunk, double offset) {
      handed.emplace_back(offset, static_cast<int64_t>(chunk.samples.size()));
      const auto start = static_cast<int64_t>(std::llround(offset * 16000));
      for (size_t i = 0; i < chunk.samples.size(); ++i)
        samplesMatch = samplesMatch && chunk.samples[i] == samples[start + i] / 32768.0f;
      return std::vector<std::string>{chunk.name()};
    });

    CaptureStdout();
    written.clear();
    run(input, std::nullopt, noteChunks);
    const std::vector<std::string> console = linesOf(GetCapturedStdout());

    const double second = static_cast<double>(c.cut) / 16000;
    EXPECT_EQ(handed,
              (std::vector<std::pair<double, int64_t>>{{0, c.cut}, {second, total - c.cut}}));
    EXPECT_TRUE(samplesMatch);
    ASSERT_EQ(console.size(), 5u);
    EXPECT_EQ(console[1], "  長さ 0:12:30（2個に分けて文字にします）");
    EXPECT_EQ(console[2], "  1/2 済み（0:10:00 まで）");
    EXPECT_EQ(console[3], "  2/2 済み（0:12:30 まで）");
    EXPECT_NE(readFile(out() / "talk_文字起こし.md").find("[" + hms(second) + "] chunk 2\n"),
              std::string::npos);
  }
}

// Wherever the cuts fall, the journal a run writes is what the next run reads: a finished job
// run again recognises nothing and writes the same document, with phrases at the very first and
// last moment of every chunk.
TEST_F(FileJob, EveryJournalThisBuildWritesIsReadBackWhereverTheCutFalls) {
  const struct {
    std::vector<double> pauses;  // the middle of a 0.4 s pause, in seconds of each chunk's ten
                                 // minutes, one before each boundary
  } cases[] = {
      {{}}, {{595.05}}, {{599.7}}, {{602.0}}, {{596.0, 605.0}}, {{597.5, 599.5, 595.3}},
  };
  for (const auto& c : cases) {
    const auto count = static_cast<int64_t>(c.pauses.size()) + 1;
    SCOPED_TRACE(count);
    const int64_t total = (count - 1) * 9'600'000 + 16000 * 60;
    std::vector<int16_t> samples(static_cast<size_t>(total));
    for (int64_t i = 0; i < total; ++i) samples[static_cast<size_t>(i)] = sampleAt(i);
    for (size_t b = 0; b < c.pauses.size(); ++b) {
      const auto middle =
          static_cast<int64_t>((static_cast<double>(b) * 600 + c.pauses[b]) * 16000);
      std::fill_n(samples.begin() + middle - 3200, 6400, int16_t{0});
    }
    const auto input = dir / "talk.wav";
    writeWav(input, samples);

    std::vector<double> offsets;
    const ChunkRecogniser edges{
        "edges", [&](std::span<const float> heard, double offset, const DecodingShare&,
                     const ChunkProgress&, HeardLanguage*) {
          offsets.push_back(offset);
          const auto hundredths = static_cast<int64_t>(heard.size()) / 160;
          return std::vector<sorafumi::speech::Phrase>{
              {offset, 0, 100, "始まり"},
              {offset + static_cast<double>(heard.size()) / 16000, hundredths - 100, hundredths,
               "終わり"}};
        }};
    CaptureStdout();
    written.clear();
    run(input, std::nullopt, edges);
    GetCapturedStdout();
    const std::string document = readFile(out() / "talk_文字起こし.md");
    ASSERT_EQ(offsets.size(), static_cast<size_t>(count));
    for (size_t b = 0; b < c.pauses.size(); ++b) {
      // The cut moved to the pause where the search reaches it.
      const double boundary = static_cast<double>(b + 1) * 600;
      if (c.pauses[b] + 0.2 < 600) {
        EXPECT_LT(offsets[b + 1], boundary);
        EXPECT_GE(offsets[b + 1], boundary - 5);
      } else {
        EXPECT_EQ(offsets[b + 1], boundary);
      }
    }

    offsets.clear();
    written.clear();
    CaptureStdout();
    run(input, std::nullopt, edges);
    const std::vector<std::string> again = linesOf(GetCapturedStdout());
    EXPECT_EQ(offsets, std::vector<double>{}) << "recognised again";
    ASSERT_GE(again.size(), 3u);
    EXPECT_EQ(again[2], "  前回文字にした結果を使います（" + std::to_string(count) + "/" +
                            std::to_string(count) + " 済み）");
    EXPECT_EQ(readFile(out() / "talk_文字起こし.md"), document);
    std::filesystem::remove_all(settings.stateDir);
  }
}

TEST_F(FileJob, RecognitionFailureEndsTheJobWithoutADocument) {
  const auto input = dir / "talk.wav";
  writePatternWav(input, 9'600'001);
  const auto older = out() / "talk_文字起こし.md";
  writeFile(older, "older document\n");
  int calls = 0;
  const ChunkRecogniser failSecond = recogniser([&](const HandedChunk&, double) {
    if (++calls == 2) throw std::runtime_error("認識器が止まりました");
    return std::vector<std::string>{"first"};
  });

  CaptureStdout();
  try {
    run(input, "https://example.com/v", failSecond);
    GetCapturedStdout();
    FAIL() << "no error";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "0:10:00 からの部分で失敗しました：認識器が止まりました");
  }
  EXPECT_EQ(linesOf(GetCapturedStdout()),
            (std::vector<std::string>{"▶ talk.wav：音声を読み込んでいます",
                                      "  長さ 0:10:00（2個に分けて文字にします）",
                                      "  1/2 済み（0:10:00 まで）"}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(readFile(older), "older document\n");
  EXPECT_EQ(namesIn(out()), std::set<std::string>{"talk_文字起こし.md"});
  EXPECT_EQ(namesIn(tmp()), std::set<std::string>{}) << "work folder left behind";
}

TEST_F(FileJob, InputThatIsNotMediaFailsWithTheConversionMessage) {
  const auto input = dir / "notes.mp4";
  writeFile(input, "not media at all\n");
  bool called = false;
  const ChunkRecogniser recognise = recogniser([&](const HandedChunk&, double) {
    called = true;
    return std::vector<std::string>{};
  });

  CaptureStdout();
  try {
    run(input, std::nullopt, recognise);
    GetCapturedStdout();
    FAIL() << "no error";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "音声を取り出せませんでした（この形式は読めないようです。m4a や mp4 "
              "で書き出し直してください）");
  }
  EXPECT_EQ(GetCapturedStdout(), "▶ notes.mp4：音声を読み込んでいます\n");
  EXPECT_FALSE(called);
  EXPECT_EQ(namesIn(out()), std::set<std::string>{});
  EXPECT_EQ(namesIn(tmp()), std::set<std::string>{}) << "work folder left behind";
}

TEST_F(FileJob, WorkFolderThatCannotBeMadeEndsTheJobBeforeAnyLine) {
  writeFile(dir / "not-a-folder", "");
  settings.tempDir = dir / "not-a-folder";
  bool called = false;
  const ChunkRecogniser recognise = recogniser([&](const HandedChunk&, double) {
    called = true;
    return std::vector<std::string>{};
  });
  CaptureStdout();
  EXPECT_THROW(run(fixturePath("speech_ja.wav"), std::nullopt, recognise),
               std::filesystem::filesystem_error);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(called);
  EXPECT_EQ(namesIn(out()), std::set<std::string>{});
}

// The whole road with the real converter and the recogniser as the program readies it, under
// its real settings, on the generated model that decodes fast and says nothing (a model that
// produces text takes minutes here, and the recogniser's text is tested with the recogniser
// itself).
TEST_F(FileJob, RealSpeechFromAnMp3) {
  settings.model = fixturePath("test-fast-q8_0.bin");
  settings.vadModel = fixturePath("test-vad.bin").string();
  const ChunkRecogniser recognise = chunkRecogniser(sorafumi::speech::prepareJapanese(settings));
  const auto input = dir / "speech_ja.mp3";
  std::filesystem::copy_file(fixturePath("speech_ja.mp3"), input);

  CaptureStdout();
  run(input, std::nullopt, recognise);
  const std::vector<std::string> console = linesOf(GetCapturedStdout());

  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0], "▶ speech_ja.mp3：音声を読み込んでいます");
  std::smatch length;
  ASSERT_TRUE(std::regex_match(console[1], length,
                               std::regex("  長さ (0:00:[0-5][0-9])（1個に分けて文字にします）")))
      << console[1];
  EXPECT_NE(length[1].str(), "0:00:00");
  EXPECT_EQ(console[2], "  1/1 済み（" + length[1].str() + " まで）");
  const auto document = out() / "speech_ja_文字起こし.md";
  EXPECT_TRUE(std::regex_match(
      console[3], std::regex("✅ 保存しました：" + document.string() + "（0行・[0-9]+秒）")))
      << console[3];
  EXPECT_EQ(readFile(document), "# speech_ja 文字起こし\n\n- 長さ：" + length[1].str() +
                                    "\n- モデル：test-fast-q8_0.bin\n" + note + "\n\n");
  EXPECT_EQ(namesIn(tmp()), std::set<std::string>{}) << "work folder left behind";
}

namespace {

// One line per chunk, naming it: what a document of chunks put together in the wrong order or
// with a chunk missing or doubled cannot hide.
std::vector<std::string> linesOfChunk(const HandedChunk& chunk, double) {
  return {chunk.name()};
}

}  // namespace

// An interrupted job goes on from its journal: only the chunks it had not finished are
// recognised again, and the document is the one an uninterrupted run writes.
TEST_F(FileJob, ResumedJobRecognisesOnlyWhatWasLeftAndWritesTheSameDocument) {
  const auto input = dir / "talk.wav";
  writePatternWav(input, 24'000'000);
  const auto document = out() / "talk_文字起こし.md";

  sorafumi::Settings reference = settings;
  reference.stateDir = dir / "reference-jobs";
  CaptureStdout();
  process({input, out(), std::nullopt, {}, kAnyTime}, recogniser(linesOfChunk), reference);
  GetCapturedStdout();
  const std::string uninterrupted = readFile(document);
  std::filesystem::remove(document);
  written.clear();

  // The first run stops at the third chunk, as a crash would.
  CaptureStdout();
  EXPECT_THROW(run(input, std::nullopt, recogniser([](const HandedChunk& chunk, double o) {
                     if (chunk.name() == "chunk 3") throw std::runtime_error("停電");
                     return linesOfChunk(chunk, o);
                   })),
               Failure);
  GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(document));

  // Another model does not take over what this one finished.
  int otherCalls = 0;
  CaptureStdout();
  EXPECT_THROW(run(input, std::nullopt,
                   recogniser(
                       [&](const HandedChunk&, double) -> std::vector<std::string> {
                         ++otherCalls;
                         throw std::runtime_error("stop");
                       },
                       "another model")),
               Failure);
  GetCapturedStdout();
  EXPECT_EQ(otherCalls, 1) << "began at the first chunk";

  std::vector<std::string> recognised;
  CaptureStdout();
  run(input, std::nullopt, noting(recognised, linesOfChunk));
  const std::vector<std::string> console = linesOf(GetCapturedStdout());

  EXPECT_EQ(recognised, std::vector<std::string>{"chunk 3"});
  ASSERT_EQ(console.size(), 5u);
  EXPECT_EQ(console[1], "  長さ 0:25:00（3個に分けて文字にします）");
  EXPECT_EQ(console[2], "  前回の続きから始めます（2/3 済み）");
  EXPECT_EQ(console[3], "  3/3 済み（0:25:00 まで）");
  EXPECT_EQ(readFile(document), uninterrupted);
  // The finished job's journal stays; the other model's went when it failed with nothing
  // finished.
  EXPECT_EQ(namesIn(settings.stateDir / "jobs").size(), 1u);

  // The same command again writes the same document without recognising anything.
  written.clear();
  recognised.clear();
  CaptureStdout();
  run(input, std::nullopt, noting(recognised, linesOfChunk));
  const std::vector<std::string> again = linesOf(GetCapturedStdout());
  EXPECT_EQ(recognised, std::vector<std::string>{});
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2], "  前回文字にした結果を使います（3/3 済み）");
  EXPECT_EQ(readFile(document), uninterrupted);
}

// The journal keeps what the engine said, not the lines made of it: a chunk finished by an
// earlier run is repaired, like the others, by the rules of the run that writes the document,
// so that a document never mixes lines mended by two sets of rules, and a change of the rules
// costs no recognition.
TEST_F(FileJob, ReusedChunksAreRepairedByTheRunThatWritesTheDocument) {
  const auto input = dir / "talk.wav";
  writePatternWav(input, 9'600'001);
  std::string loop;
  for (int i = 0; i < 12; ++i) loop += "はい";
  // The first run says a loop in chunk 1 and stops at chunk 2; the next must not hear chunk 1
  // again.
  const auto saying = [&](bool firstRun) {
    return ChunkRecogniser{
        "test recogniser",
        [&loop, firstRun](std::span<const float>, double offset, const DecodingShare&,
                          const ChunkProgress&, HeardLanguage*) {
          using sorafumi::speech::Phrase;
          if (offset == 0) {
            if (!firstRun) throw std::runtime_error("recognised again");
            return std::vector<Phrase>{{1, 100, 700, loop}};
          }
          if (firstRun) throw std::runtime_error("停電");
          return std::vector<Phrase>{{601, 100, 200, "次"}};
        }};
  };
  CaptureStdout();
  EXPECT_THROW(run(input, std::nullopt, saying(true)), Failure);
  GetCapturedStdout();
  const std::set<std::string> journals = namesIn(settings.stateDir / "jobs");
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_NE(readFile(settings.stateDir / "jobs" / *journals.begin()).find(loop), std::string::npos)
      << "the engine's own words";

  CaptureStdout();
  run(input, std::nullopt, saying(false));
  const std::vector<std::string> console = linesOf(GetCapturedStdout());
  EXPECT_EQ(console[2], "  前回の続きから始めます（1/2 済み）");
  EXPECT_EQ(console[4],
            "  音声認識によくある誤りを直しました（話せる速さや回数を超えた繰り返しを縮めた行 1）");
  EXPECT_EQ(
      readFile(out() / "talk_文字起こし.md"),
      "# talk 文字起こし\n\n- 長さ：0:10:00\n" + note + "\n\n[0:00:01] はい\n\n[0:10:01] 次\n");
}

// Chunks recognised side by side finish in any order; the console and the document keep the
// order of the recording, and a failure is the first failing chunk's.
TEST_F(FileJob, WorkersKeepTheOrderAndTheFirstFailureDecides) {
  const auto input = dir / "talk.wav";
  writePatternWav(input, 24'000'000);
  const auto document = out() / "talk_文字起こし.md";
  CaptureStdout();
  run(input, std::nullopt, recogniser(linesOfChunk));
  const std::vector<std::string> oneWorker = linesOf(GetCapturedStdout());
  const std::string oneWorkerDocument = readFile(document);
  written.clear();

  settings.workers = "2";
  // A journal of its own: the finished one-worker job's would be reused whole.
  settings.stateDir = dir / "two-worker-jobs";
  // Each chunk waits for the one named, so that the order of finishing is the test's.
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> finished;
  auto after = [&](const std::string& waitFor) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished.contains(waitFor); });
  };
  auto done = [&](const HandedChunk& chunk) {
    std::lock_guard lock(mutex);
    finished.insert(chunk.name());
    changed.notify_all();
  };

  CaptureStdout();
  run(input, std::nullopt, recogniser([&](const HandedChunk& chunk, double offset) {
        if (chunk.name() == "chunk 1") after("chunk 2");
        done(chunk);
        return linesOfChunk(chunk, offset);
      }));
  const std::vector<std::string> twoWorkers = linesOf(GetCapturedStdout());
  EXPECT_EQ(finished.size(), 3u);
  ASSERT_EQ(twoWorkers.size(), oneWorker.size());
  for (size_t i = 0; i + 1 < oneWorker.size(); ++i) EXPECT_EQ(twoWorkers[i], oneWorker[i]);
  EXPECT_EQ(readFile(document), oneWorkerDocument);

  // Chunk 2 fails only once chunk 3 is done: the message is still chunk 2's.
  std::filesystem::remove(document);
  written.clear();
  finished.clear();
  settings.stateDir = dir / "other-jobs";
  CaptureStdout();
  try {
    run(input, std::nullopt, recogniser([&](const HandedChunk& chunk, double offset) {
          if (chunk.name() == "chunk 2") {
            after("chunk 3");
            throw std::runtime_error("二つ目で止まりました");
          }
          done(chunk);
          return linesOfChunk(chunk, offset);
        }));
    FAIL() << "no error";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "0:10:00 からの部分で失敗しました：二つ目で止まりました");
  }
  const std::vector<std::string> console = linesOf(GetCapturedStdout());
  EXPECT_EQ(console.back(), "  1/3 済み（0:10:00 まで）");
  EXPECT_FALSE(std::filesystem::exists(document));
  EXPECT_EQ(namesIn(tmp()), std::set<std::string>{}) << "work folder left behind";

  // The journal kept chunks 1 and 3: the next run recognises chunk 2 alone.
  std::vector<std::string> recognised;
  CaptureStdout();
  run(input, std::nullopt, noting(recognised, linesOfChunk));
  GetCapturedStdout();
  EXPECT_EQ(recognised, std::vector<std::string>{"chunk 2"});
  EXPECT_EQ(readFile(document), oneWorkerDocument);
}

namespace {

// One line per chunk that tells its audio: a chunk recognised from other samples says so.
std::vector<std::string> linesOfAudio(const HandedChunk& chunk, double) {
  const std::string bytes(reinterpret_cast<const char*>(chunk.samples.data()),
                          chunk.samples.size_bytes());
  return {sorafumi::util::sha256OfBytes(bytes).substr(0, 12)};
}

// Overwrites `count` samples from frame `at` of a 16-bit mono WAV file in place: an edit that
// keeps the file's size, its header and everything else.
void overwriteSamples(const std::filesystem::path& file, int64_t at, int64_t count) {
  std::fstream wav(file, std::ios::binary | std::ios::in | std::ios::out);
  wav.seekp(44 + 2 * at);
  const std::string beep(static_cast<size_t>(2 * count), '\x7f');
  wav.write(beep.data(), static_cast<std::streamsize>(beep.size()));
  ASSERT_TRUE(wav.good());
}

}  // namespace

// An edit inside one chunk between an interrupted run and the next (a name bleeped, a passage
// muted) keeps the file's size and its first and last MiB: the journal is found, but the
// edited chunk is recognised again, and the document is what a fresh run on the edited file
// writes.
TEST_F(FileJob, AnEditedChunkIsRecognisedAgainAndTheOthersAreReused) {
  const auto input = dir / "talk.wav";
  writePatternWav(input, 24'000'000);
  const auto document = out() / "talk_文字起こし.md";

  CaptureStdout();
  EXPECT_THROW(run(input, std::nullopt, recogniser([](const HandedChunk& chunk, double o) {
                     if (chunk.name() == "chunk 3") throw std::runtime_error("停電");
                     return linesOfAudio(chunk, o);
                   })),
               Failure);
  GetCapturedStdout();
  const std::string fingerprint = sorafumi::util::contentFingerprint(input);
  overwriteSamples(input, 12'000'000, 16'000);  // a second at 0:12:30, in chunk 2
  ASSERT_EQ(sorafumi::util::contentFingerprint(input), fingerprint);

  sorafumi::Settings fresh = settings;
  fresh.stateDir = dir / "fresh-jobs";
  CaptureStdout();
  process({input, out(), std::nullopt, {}, kAnyTime}, recogniser(linesOfAudio), fresh);
  GetCapturedStdout();
  const std::string freshDocument = readFile(document);
  std::filesystem::remove(document);
  written.clear();

  std::vector<std::string> recognised;
  CaptureStdout();
  run(input, std::nullopt, noting(recognised, linesOfAudio));
  const std::vector<std::string> console = linesOf(GetCapturedStdout());
  EXPECT_EQ(recognised, (std::vector<std::string>{"chunk 2", "chunk 3"}));
  ASSERT_EQ(console.size(), 6u);
  EXPECT_EQ(console[2], "  前回の続きから始めます（1/3 済み）");
  EXPECT_EQ(console[3], "  2/3 済み（0:20:00 まで）");
  EXPECT_EQ(readFile(document), freshDocument);
}

// The journal's disk runs full in the middle of a job: the job goes on, says so once, and
// writes the whole document; what the journal kept before stays good for a later run.
TEST_F(FileJob, AJournalThatFillsItsDiskIsGivenUpNotTheJob) {
  const TmpfsMount disk(dir / "state-disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  settings.stateDir = dir / "state-disk" / "jobs";
  const auto input = dir / "talk.wav";
  writePatternWav(input, 24'000'000);
  // Chunk 2 fills the disk as other files would, and brings more text than the journal's first
  // page holds (a number, which no repair shortens).
  const auto lines = [&](const HandedChunk& chunk, double offset) {
    std::vector<std::string> chunkLines = linesOfChunk(chunk, offset);
    if (chunk.name() == "chunk 2") {
      disk.fillUp();
      chunkLines.push_back(std::string(8000, '7'));
    }
    return chunkLines;
  };

  CaptureStdout();
  run(input, std::nullopt, recogniser(lines));
  const std::vector<std::string> console = linesOf(GetCapturedStdout());
  ASSERT_EQ(console.size(), 7u);
  EXPECT_EQ(console[2], "  1/3 済み（0:10:00 まで）");
  EXPECT_TRUE(console[3].starts_with(
      "  途中経過を残せないため、中断すると最初からになります（置き場所に空きがありません："))
      << console[3];
  EXPECT_EQ(console[4], "  2/3 済み（0:20:00 まで）");
  EXPECT_EQ(console[5], "  3/3 済み（0:25:00 まで）");
  const std::string document = readFile(out() / "talk_文字起こし.md");
  EXPECT_NE(document.find("] chunk 3\n"), std::string::npos) << document;

  // The journal still holds chunk 1, whole.
  written.clear();
  std::vector<std::string> recognised;
  CaptureStdout();
  run(input, std::nullopt, noting(recognised, lines));
  const std::vector<std::string> again = linesOf(GetCapturedStdout());
  EXPECT_EQ(recognised, (std::vector<std::string>{"chunk 2", "chunk 3"}));
  // Among the lines: the disk, still full, keeps no record of the document's origin either.
  EXPECT_EQ(std::count(again.begin(), again.end(), "  前回の続きから始めます（1/3 済み）"), 1)
      << testing::PrintToString(again);
}
