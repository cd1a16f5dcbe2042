#include "document/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "document/claim.h"
#include "document/name.h"
#include "document/origin.h"
#include "document/text.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "util/file_identity.h"
#include "util/sha256.h"

namespace fs = std::filesystem;
using namespace sorafumi::document;
using sorafumi::Failure;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each input names its staged folder; an input that would lead out of the staging folder, or
// to another place on the way back, is refused.
TEST(StagedFolder, TheInputAsTypedBelowTheStagingFolder) {
  const fs::path stage = "/lab/returned";
  const struct {
    const char* input;
    const char* folder;  // empty: refused
  } cases[] = {
      {"talk.wav", "/lab/returned/talk.wav"},
      {"dA/rec.m4a", "/lab/returned/dA/rec.m4a"},
      {"dA//rec.m4a", "/lab/returned/dA/rec.m4a"},
      {"会議 2/録音 1.wav", "/lab/returned/会議 2/録音 1.wav"},
      {"-intro.wav", "/lab/returned/-intro.wav"},
      {"https://example.com/watch?v=x1&t=3", "/lab/returned/https:/example.com/watch?v=x1&t=3"},
      {"/lab/talk.wav", ""},
      {"../talk.wav", ""},
      {"dA/../talk.wav", ""},
      {"./talk.wav", ""},
      {"dA/.", ""},
      {"~/talk.wav", ""},
      {"~pat/talk.wav", ""},
      {"https://example.com/a/../b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (*c.folder != '\0') {
      EXPECT_EQ(stagedFolder(stage, c.input), fs::path(c.folder));
      continue;
    }
    try {
      stagedFolder(stage, c.input);
      ADD_FAILURE() << "not refused";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(),
                "ほかのマシンで文字にする入力は、いまのフォルダからの相対パス（/ や ~ "
                "で始まらず、. や .. を含まないもの）か、リンクで渡してください");
    }
  }
}

// What a staging run leaves is found again: each document as documentPath() names it, in its
// input's staged folder, read back as the input as typed; a link's audio beside its document.
// Other files in the staging folder are not documents; a link named as one is refused.
TEST(StagedDocuments, EachDocumentWithItsInputAsTyped) {
  TempDir dir;
  const fs::path stage = dir / "returned";
  const struct {
    std::string input;
    std::string audio;  // what a link saved beside its document
    std::set<fs::path> taken;
  } made[] = {
      {"dA/rec.wav", "", {}},
      {"dA/rec.m4a", "", {}},
      {"会議 2/録音 1.wav", "", {}},
      {"notes/talk_文字起こし_3.wav", "", {}},
      {"numbered/talk.wav", "", {stage / "numbered/talk.wav/talk_文字起こし.md"}},
      {"https://example.com/watch?v=x1", "Talk [x1].m4a", {}},
  };
  std::vector<std::pair<fs::path, std::string>> expected;
  for (const auto& m : made) {
    const fs::path folder = stagedFolder(stage, m.input);
    fs::create_directories(folder);
    const fs::path source = m.audio.empty() ? fs::path(m.input) : folder / m.audio;
    const fs::path document = documentPath(source, folder, m.taken);
    writeFile(document, "# document\n");
    if (!m.audio.empty()) writeFile(folder / m.audio, "sound");
    expected.emplace_back(document,
                          m.input + " | " + (m.audio.empty() ? "" : (folder / m.audio).string()));
  }
  // Not documents: a file outside any staged folder, a claim, the audio of a file input, a
  // name that documentPath() never gives. Refused: a link to a document.
  writeFile(stage / "stray_文字起こし.md", "");
  writeFile(stage / "dA/rec.wav/.sorafumi-0123456789abcdef.claim", "");
  writeFile(stage / "dA/rec.m4a/rec.m4a", "");
  writeFile(stage / "dA/rec.m4a/rec_文字起こし_1.md", "");
  writeFile(stage / "dA/rec.m4a/_文字起こし.md", "");
  fs::create_symlink(stage / "dA/rec.wav/rec_文字起こし.md", stage / "dA/rec.wav/x_文字起こし.md");

  // In the order of their paths, which decides who gets a name first when they are placed.
  std::vector<std::pair<fs::path, std::string>> found;
  std::vector<fs::path> refused;
  for (const StagedDocument& s : stagedDocuments(stage)) {
    EXPECT_EQ(s.stageDir, stage);
    if (s.refusal) {
      refused.push_back(s.document);
      continue;
    }
    found.emplace_back(s.document, s.input + " | " + (s.audio ? s.audio->string() : ""));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(refused, std::vector<fs::path>{stage / "dA/rec.wav/x_文字起こし.md"});
  EXPECT_THROW(stagedDocuments(dir / "missing"), std::system_error);
}

namespace {

// A machine's folder of recordings and a staging folder with what came back into it.
class Placing : public testing::Test {
 protected:
  Placing() : settings_(testSettings(dir_.path())) {}

  // The document of `input` (for a link, of its `audio`) with the one transcript line `line`.
  static std::string documentOf(const std::string& input, const std::string& line,
                                const std::string& audio = "") {
    if (audio.empty()) return documentText(input, std::nullopt, 1, "", {line});
    return documentText(audio, input, 1, "", {line});
  }

  // Stages the document of `input` (typed relative to the lab) with `line`, as --stage leaves
  // it.
  StagedDocument staged(const std::string& input, const std::string& line,
                        const std::string& audio = "") {
    const fs::path folder = stagedFolder(stage(), input);
    fs::create_directories(folder);
    const fs::path source = audio.empty() ? fs::path(input) : folder / audio;
    writeFile(documentPath(source, folder, {}), documentOf(input, line, audio));
    if (!audio.empty()) writeFile(folder / audio, "sound of " + input);
    for (const StagedDocument& s : stagedDocuments(stage())) {
      if (s.input == input) return s;
    }
    throw std::runtime_error("not found: " + input);
  }

  // Places `s` for the file `input` into `outDir` as the driver would; the console line said.
  fs::path place(const StagedDocument& s, const fs::path& input, const fs::path& outDir) {
    fs::create_directories(outDir);
    CaptureStdout();
    try {
      const std::optional<fs::path> document =
          placeDocument({s, input, outDir, taken_, runStarted_}, settings_);
      said_ = GetCapturedStdout();
      if (!document) throw std::runtime_error("left to another run");
      taken_.insert(*document);
      return *document;
    } catch (...) {
      said_ = GetCapturedStdout();
      throw;
    }
  }

  // A later run: what this one placed counts as written before it.
  void nextRun() {
    taken_.clear();
    runStarted_ = sorafumi::util::fileClockNow() + std::chrono::seconds(1);
  }

  // A recording of the lab, `relative` to it.
  fs::path recording(const std::string& relative) {
    fs::create_directories((lab() / relative).parent_path());
    writeFile(lab() / relative, "sound");
    return lab() / relative;
  }

  fs::path lab() const { return dir_ / "lab"; }
  fs::path stage() const { return dir_ / "lab" / "returned"; }

  TempDir dir_;
  sorafumi::Settings settings_;
  std::set<fs::path> taken_;
  std::chrono::system_clock::time_point runStarted_ = sorafumi::util::fileClockNow();
  std::string said_;
};

}  // namespace

// Two inputs of one name in one folder: the first placed takes the name, the second "_2"; a
// later batch puts each input's document back on its own name; the staged files and the
// folders they leave empty go, the staging folder stays.
TEST_F(Placing, UnderTheNamesARunHereChooses) {
  recording("dA/rec.m4a");
  recording("dA/rec.wav");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    nextRun();
    const fs::path first = place(staged("dA/rec.m4a", "m4a document " + std::to_string(round)),
                                 lab() / "dA/rec.m4a", lab() / "dA");
    EXPECT_EQ(said_, "✅ 保存しました：" + (lab() / "dA/rec_文字起こし.md").string() + "\n");
    const fs::path second = place(staged("dA/rec.wav", "wav document " + std::to_string(round)),
                                  lab() / "dA/rec.wav", lab() / "dA");
    EXPECT_EQ(first, lab() / "dA/rec_文字起こし.md");
    EXPECT_EQ(second, lab() / "dA/rec_文字起こし_2.md");
    EXPECT_EQ(readFile(first), documentOf("dA/rec.m4a", "m4a document " + std::to_string(round)));
    EXPECT_EQ(readFile(second), documentOf("dA/rec.wav", "wav document " + std::to_string(round)));
    EXPECT_EQ(
        namesIn(lab() / "dA"),
        (std::set<std::string>{"rec.m4a", "rec.wav", "rec_文字起こし.md", "rec_文字起こし_2.md"}));
    EXPECT_TRUE(namesIn(stage()).empty());
  }
  // In the other order next time, each keeps its own name all the same.
  nextRun();
  EXPECT_EQ(place(staged("dA/rec.wav", "wav 2"), lab() / "dA/rec.wav", lab() / "dA"),
            lab() / "dA/rec_文字起こし_2.md");
  EXPECT_EQ(place(staged("dA/rec.m4a", "m4a 2"), lab() / "dA/rec.m4a", lab() / "dA"),
            lab() / "dA/rec_文字起こし.md");
}

// A document that another input made here stays as it was; one this user made by hand, or
// before anyone knew its input, is replaced as a run here would replace it.
TEST_F(Placing, WhatStandsAtTheNameDecides) {
  recording("dC/talk.wav");
  const fs::path existing = lab() / "dC/talk_文字起こし.md";
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another input's" : "nobody's");
    fs::remove_all(sorafumi::document::originsDir(settings_));
    writeFile(existing, "earlier");
    fs::remove(lab() / "dC/talk_文字起こし_2.md");
    if (another) {
      sorafumi::document::OriginRecord(originsDir(settings_),
                                       sorafumi::document::originName(lab() / "dC/talk.mp3"))
          .keep(existing, "earlier");
    }
    nextRun();
    const fs::path placed =
        place(staged("dC/talk.wav", "new"), lab() / "dC/talk.wav", lab() / "dC");
    EXPECT_EQ(placed, another ? lab() / "dC/talk_文字起こし_2.md" : existing);
    EXPECT_EQ(readFile(existing), another ? "earlier" : documentOf("dC/talk.wav", "new"));
    // Remembered as made from its input, as a run here remembers it.
    EXPECT_EQ(sorafumi::document::recordedMaker(
                  originsDir(settings_), sorafumi::util::sha256OfBytes(readFile(placed)),
                  sorafumi::document::originName(lab() / "dC/talk.wav"), placed),
              sorafumi::document::Maker::thisInput);
  }
}

// A document whose name is another input's is not placed for this one, and stays staged.
TEST_F(Placing, ADocumentOfAnotherInputIsRefused) {
  recording("dA/talk.wav");
  const StagedDocument s = staged("dA/rec.wav", "rec document");
  try {
    place(s, lab() / "dA/talk.wav", lab() / "dA");
    FAIL() << "placed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(),
              "返ってきた文字起こしの名前が、元のファイル（talk.wav）と合いません");
  }
  EXPECT_EQ(readFile(s.document), documentOf("dA/rec.wav", "rec document"));
  EXPECT_EQ(namesIn(lab() / "dA"), std::set<std::string>{"talk.wav"});
  EXPECT_EQ(said_, "");
}

// A link's audio goes beside its document, unless a file of its name is there: the same bytes
// are kept and the staged copy goes; other bytes stay, and so does everything staged.
TEST_F(Placing, ALinksAudioGoesWithItsDocument) {
  const std::string link = "https://example.com/watch?v=x1";
  const fs::path out = dir_ / "links";
  const fs::path audio = out / "Talk [x1].m4a";
  const struct {
    const char* name;
    std::optional<std::string> there;  // what is at the audio's place before
    bool placed;
  } cases[] = {
      {"nothing there", std::nullopt, true},
      {"the same audio", "sound of " + link, true},
      {"another file", "other sound", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(stage());
    fs::create_directories(out);
    if (c.there) writeFile(audio, *c.there);
    nextRun();
    const StagedDocument s = staged(link, "link document", "Talk [x1].m4a");
    ASSERT_EQ(s.audio, stagedFolder(stage(), link) / "Talk [x1].m4a");
    if (c.placed) {
      EXPECT_EQ(place(s, audio, out), out / "Talk [x1]_文字起こし.md");
      EXPECT_EQ(readFile(out / "Talk [x1]_文字起こし.md"),
                documentOf(link, "link document", "Talk [x1].m4a"));
      EXPECT_EQ(readFile(audio), "sound of " + link);
      EXPECT_TRUE(namesIn(stage()).empty());
      continue;
    }
    try {
      place(s, audio, out);
      ADD_FAILURE() << "placed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(),
                "同じ名前の別のファイルがあるため、リンクから保存した音声を置けません：" +
                    audio.string());
    }
    EXPECT_EQ(readFile(audio), "other sound");
    EXPECT_EQ(namesIn(out), std::set<std::string>{"Talk [x1].m4a"});
    EXPECT_EQ(readFile(s.document), documentOf(link, "link document", "Talk [x1].m4a"));
    EXPECT_EQ(readFile(*s.audio), "sound of " + link);
  }
}
