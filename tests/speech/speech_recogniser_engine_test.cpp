// The recogniser decoding seconds to minutes of audio with the real engine and generated
// models: the time goes into the engine, so these run outside the sanitizer pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/speech_recogniser.h"
#include "speech/transcript_repair.h"
#include "support/recogniser_support.h"
#include "support/scripted_model.h"
#include "support/temp_dir.h"
#include "support/wav.h"

using namespace sorafumi::speech;
using namespace recogniser_support;
namespace fs = std::filesystem;

namespace {

// A random model turns a few seconds of speech into a few lines of nonsense; both weight
// types and decoder depths go through the real decoding settings.
struct ModelCase {
  const char* model;
  double offset;
};

class RandomModel : public testing::TestWithParam<ModelCase> {};

TEST_P(RandomModel, GivesWellFormedLinesStampedInsideTheChunk) {
  SpeechRecogniser recogniser(files(GetParam().model));
  const auto offset = static_cast<long>(GetParam().offset);
  const std::vector<std::string> lines = linesOf(
      repairTranscript(recogniser.transcribe(heard(speech(4.0)), GetParam().offset, kShare)));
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
  SpeechRecogniser recogniser(files("test-random-q8_0.bin", "test-vad.bin"));
  const std::vector<std::string> lines = linesOf(repairTranscript(
      recogniser.transcribe(heard(silence(5.5) + speech(3.5) + silence(1.0)), 1200.0, kShare)));
  EXPECT_FALSE(lines.empty());
  for (long t : checkLines(lines, 1200, 10)) EXPECT_GE(t, 1205);
}

// A full ten-minute chunk through the real settings, detection on, in seconds with the fast
// model, and the same recogniser used again for the next chunk.
TEST(FastModel, TenMinutesOfSpeech) {
  std::vector<int16_t> talk;
  const std::vector<int16_t> sentence = speech(30.0);
  while (talk.size() < static_cast<size_t>(600 * kClipRate)) talk = talk + sentence;
  talk.resize(600 * kClipRate);
  SpeechRecogniser recogniser(files("test-fast-q8_0.bin", "test-vad.bin"));
  EXPECT_EQ(recogniser.transcribe(heard(talk), 0.0, kShare), std::vector<Phrase>{});
  EXPECT_EQ(recogniser.transcribe(heard(speech(30.0)), 600.0, kShare), std::vector<Phrase>{});
}

// Fifty seconds of talk, five stretches of eight seconds, make two pieces (three stretches fit
// one window): decoded one after the other or side by side, the phrases are the same, each
// window's first line stamped where its first stretch begins, and the windows numbered across
// the chunk.
TEST(SpeechPieces, SideBySideSayWhatOneAfterTheOtherSays) {
  TempDir dir;
  const fs::path model = scriptedModel(dir / "model.bin", "@0.00\n始めます\n@1.00\n");
  std::vector<int16_t> talk;
  for (int i = 0; i < 5; ++i) talk = talk + speech(8.0) + silence(2.0);
  SpeechModelFiles models;
  models.model = model;
  models.vad = fixturePath("test-vad.bin");
  SpeechRecogniser recogniser(models);

  const std::vector<Phrase> alone = recogniser.transcribe(heard(talk), 600.0, {1, 1});
  EXPECT_EQ(recogniser.transcribe(heard(talk), 600.0, {4, 4}), alone);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_NEAR(alone[0].start, 600.0, 0.5);
  EXPECT_NEAR(alone[1].start, 630.0, 0.5);
  EXPECT_LT(alone[0].window, alone[1].window);
}

}  // namespace
