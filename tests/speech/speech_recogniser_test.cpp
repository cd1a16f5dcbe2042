// The recogniser with the real engine and generated models (see make-fixtures.sh).
#include "speech/speech_recogniser.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/recogniser_support.h"
#include "support/temp_dir.h"
#include "support/wav.h"
#include "util/text.h"

using namespace sorafumi::speech;
using sorafumi::Failure;

namespace fs = std::filesystem;

namespace {

using namespace recogniser_support;

TEST(Engine, IsLinkedAndKnowsJapanese) {
  EXPECT_EQ(whisper_lang_id("ja"), 7);
  EXPECT_STREQ(whisper_lang_str(7), "ja");
}

TEST(SpeechDetection, SilenceGivesNoPhrases) {
  SpeechRecogniser recogniser(files("test-random-q8_0.bin", "test-vad.bin"));
  EXPECT_EQ(recogniser.transcribe(heard(silence(8.0)), 0.0, kShare), std::vector<Phrase>{});
}

TEST(Chunk, WithoutSamplesGivesNoPhrases) {
  SpeechRecogniser recogniser(files("test-fast-q8_0.bin", "test-vad.bin"));
  EXPECT_EQ(recogniser.transcribe({}, 0.0, kShare), std::vector<Phrase>{});
}

TEST(Models, TellWhetherTheyKnowJapanese) {
  EXPECT_TRUE(SpeechRecogniser(files("test-fast-q8_0.bin")).multilingual());
  EXPECT_TRUE(SpeechRecogniser(files("test-fast-v3-f16-3layers.bin")).multilingual());
  EXPECT_FALSE(SpeechRecogniser(files("test-english.bin")).multilingual());
}

// The identity that keys the journals names the model files by the digests readiness took:
// other digests, another identity; a file without its digest, none rather than one that two
// models could share.
TEST(Models, AreNamedInTheIdentityByTheirDigests) {
  SpeechModelFiles f = files("test-fast-q8_0.bin", "test-vad.bin");
  f.modelDigest = "1111";
  EXPECT_THROW(SpeechRecogniser(f).identity(), std::logic_error);
  f.vadDigest = "2222";
  const std::string identity = SpeechRecogniser(f).identity();
  f.modelDigest = "3333";
  EXPECT_NE(SpeechRecogniser(f).identity(), identity);
  EXPECT_THROW(SpeechRecogniser(files("test-fast-q8_0.bin")).identity(), std::logic_error);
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
