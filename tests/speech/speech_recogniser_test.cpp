// The recogniser with the real engine and generated models (see make-fixtures.sh).
#include "speech/speech_recogniser.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/text.h"
#include "speech/audio_clips.h"
#include "speech/shared_recogniser.h"
#include "speech/transcribe.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// One engine thread: test programs run beside each other, and the engine's threads spin while
// they wait for each other, so more threads than free processors slow a test a hundredfold.
constexpr int kThreads = 1;

SpeechModelFiles files(const std::string& model, const std::string& vad = "") {
  SpeechModelFiles f;
  f.model = fixturePath(model);
  if (!vad.empty()) f.vad = fixturePath(vad);
  return f;
}

// Each line is "[h:mm:ss] phrase" with valid, trimmed text and a time within
// [offset, offset + length]; returns the times in seconds.
std::vector<long> checkLines(const std::vector<std::string>& lines, long offset, long length) {
  static const std::regex shape(R"(\[(\d+):([0-5]\d):([0-5]\d)\] (.+))");
  std::vector<long> times;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, shape));
    if (m.empty()) continue;
    const std::string phrase = m[4];
    EXPECT_EQ(phrase, trimWhitespaceAndNewlines(phrase));
    EXPECT_EQ(phrase, decodeUtf8(phrase));
    const long t = std::stol(m[1]) * 3600 + std::stol(m[2]) * 60 + std::stol(m[3]);
    EXPECT_GE(t, offset);
    EXPECT_LE(t, offset + length);
    times.push_back(t);
  }
  return times;
}

TEST(Engine, IsLinkedAndKnowsJapanese) {
  EXPECT_EQ(whisper_lang_id("ja"), 7);
  EXPECT_STREQ(whisper_lang_str(7), "ja");
}

// A random model turns a few seconds of speech into a few lines of nonsense; both weight
// types and decoder depths go through the real decoding settings.
struct ModelCase {
  const char* model;
  double offset;
};

class RandomModel : public testing::TestWithParam<ModelCase> {};

TEST_P(RandomModel, GivesWellFormedLinesStampedInsideTheChunk) {
  TempDir dir;
  writeWav(dir / "c001.wav", speech(4.0));
  SpeechRecogniser recogniser(files(GetParam().model), kThreads);
  const auto offset = static_cast<long>(GetParam().offset);
  const std::vector<std::string> lines = recogniser.transcribe(dir / "c001.wav", GetParam().offset);
  EXPECT_FALSE(lines.empty());
  checkLines(lines, offset, 4);
}

INSTANTIATE_TEST_SUITE_P(Models, RandomModel,
                         testing::Values(ModelCase{"test-random-q8_0.bin", 600.0},
                                         ModelCase{"test-random-f16-3layers.bin", 3000.0}),
                         [](const testing::TestParamInfo<ModelCase>& p) {
                           return std::string(p.param.model[12] == 'q' ? "q8_0" : "f16");
                         });

// Detection keeps the decoder to the speech, and times come back on the chunk's own clock:
// speech that starts after 5.5 s of silence is never stamped before 0:00:05.
TEST(SpeechDetection, StampsPhrasesWhereTheSpeechIs) {
  TempDir dir;
  writeWav(dir / "c.wav", silence(5.5) + speech(3.5) + silence(1.0));
  SpeechRecogniser recogniser(files("test-random-q8_0.bin", "test-vad.bin"), kThreads);
  const std::vector<std::string> lines = recogniser.transcribe(dir / "c.wav", 1200.0);
  EXPECT_FALSE(lines.empty());
  for (long t : checkLines(lines, 1200, 10)) EXPECT_GE(t, 1205);
}

TEST(SpeechDetection, SilenceGivesNoLines) {
  TempDir dir;
  writeWav(dir / "c.wav", silence(8.0));
  SpeechRecogniser recogniser(files("test-random-q8_0.bin", "test-vad.bin"), kThreads);
  EXPECT_EQ(recogniser.transcribe(dir / "c.wav", 0.0), std::vector<std::string>{});
}

// A full ten-minute chunk through the real settings, detection on, in seconds with the fast
// model, and the same recogniser used again for the next chunk.
TEST(FastModel, TenMinutesOfSpeech) {
  TempDir dir;
  std::vector<int16_t> talk;
  const std::vector<int16_t> sentence = speech(30.0);
  while (talk.size() < static_cast<size_t>(600 * kClipRate)) talk = talk + sentence;
  talk.resize(600 * kClipRate);
  writeWav(dir / "c001.wav", talk);
  writeWav(dir / "c002.wav", speech(30.0));
  SpeechRecogniser recogniser(files("test-fast-q8_0.bin", "test-vad.bin"), kThreads);
  EXPECT_EQ(recogniser.transcribe(dir / "c001.wav", 0.0), std::vector<std::string>{});
  EXPECT_EQ(recogniser.transcribe(dir / "c002.wav", 600.0), std::vector<std::string>{});
}

// The program's entry: one recogniser for the process, from the files the environment names
// (each test runs in a process of its own, so setting them here touches no other test).
TEST(Transcribe, UsesTheProcessRecogniser) {
  setenv("SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").c_str(), 1);
  setenv("SORAFUMI_VAD_MODEL", fixturePath("test-vad.bin").c_str(), 1);
  TempDir dir;
  writeWav(dir / "c003.wav", speech(10.0));
  EXPECT_EQ(transcribe(dir / "c003.wav", 1200.0), std::vector<std::string>{});
  EXPECT_EQ(&sharedRecogniser(), &sharedRecogniser());
  EXPECT_THROW(transcribe(dir / "c004.wav", 1800.0), std::runtime_error);
}

TEST(Chunk, WithoutFramesGivesNoLines) {
  TempDir dir;
  writeWav(dir / "empty.wav", {});
  SpeechRecogniser recogniser(files("test-fast-q8_0.bin", "test-vad.bin"), kThreads);
  EXPECT_EQ(recogniser.transcribe(dir / "empty.wav", 0.0), std::vector<std::string>{});
}

TEST(Chunk, UnreadableFilesThrow) {
  TempDir dir;
  writeFile(dir / "notes.wav", "these are not samples\n");
  writeWav(dir / "8k.wav", silence(1.0), 8000);
  writeWav(dir / "stereo.wav", silence(2.0), kClipRate, 2);
  SpeechRecogniser recogniser(files("test-fast-q8_0.bin"), kThreads);
  for (const char* name : {"notes.wav", "8k.wav", "stereo.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    try {
      recogniser.transcribe(dir / name, 0.0);
      ADD_FAILURE() << "no error";
    } catch (const Failure&) {
      ADD_FAILURE() << "a platform error, not a Failure, is expected";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find((dir / name).string()), std::string::npos)
          << error.what();
    }
  }
}

TEST(Models, TellWhetherTheyKnowJapanese) {
  EXPECT_TRUE(SpeechRecogniser(files("test-fast-q8_0.bin")).multilingual());
  EXPECT_TRUE(SpeechRecogniser(files("test-fast-v3-f16-3layers.bin")).multilingual());
  EXPECT_FALSE(SpeechRecogniser(files("test-english.bin")).multilingual());
}

// Files that are missing or of the wrong kind are reported by path, never crash the engine.
TEST(Models, UnusableFilesFailNamingThem) {
  TempDir dir;
  writeFile(dir / "notes.bin", "ggml? no, just text\n");
  writeFile(dir / "empty.bin", "");
  const fs::path model = fixturePath("test-fast-q8_0.bin");
  const fs::path vad = fixturePath("test-vad.bin");
  struct Case {
    fs::path model;
    fs::path vad;
    fs::path named;
    std::string message;
  };
  const std::string noModel = "音声認識モデルを読み込めませんでした";
  const std::string noVad = "音声区間検出モデルを読み込めませんでした";
  for (const Case& c : {Case{dir / "missing.bin", vad, dir / "missing.bin", "見つかりません"},
                        Case{model, dir / "missing.bin", dir / "missing.bin", "見つかりません"},
                        Case{dir / "notes.bin", vad, dir / "notes.bin", noModel},
                        Case{dir / "empty.bin", vad, dir / "empty.bin", noModel},
                        Case{vad, vad, vad, noModel}, Case{model, model, model, noVad},
                        Case{model, dir / "notes.bin", dir / "notes.bin", noVad}}) {
    SCOPED_TRACE(c.model.string() + " / " + c.vad.string());
    SpeechModelFiles f;
    f.model = c.model;
    f.vad = c.vad;
    try {
      SpeechRecogniser recogniser(f);
      ADD_FAILURE() << "loaded";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find(c.message), std::string::npos) << failure.message();
      EXPECT_NE(failure.message().find(c.named.string()), std::string::npos) << failure.message();
    }
  }
}

}  // namespace
