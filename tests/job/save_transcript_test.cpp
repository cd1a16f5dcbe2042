#include "job/save_transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace sorafumi::job;

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string note =
    "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n";

}  // namespace

TEST(SaveTranscript, LayoutFileNameAndCompletionLine) {
  const struct {
    const char* input;
    std::optional<std::string> link;
    double duration;
    std::vector<std::string> lines;
    const char* fileName;
    std::string text;
  } cases[] = {
      {"lecture.m4a",
       std::nullopt,
       754,
       {"A", "B"},
       "lecture_文字起こし.md",
       "# lecture 文字起こし\n\n- 長さ：0:12:34\n" + note + "\nA\nB\n"},
      {"talk.final.mp4",
       "https://example.com/v?id=1&t=*x*",
       754.9,
       {"[0:00:01] こんにちは"},
       "talk.final_文字起こし.md",
       "# talk.final 文字起こし\n\n- 元のリンク：https://example.com/v?id=1&t=*x*\n"
       "- 長さ：0:12:34\n" +
           note + "\n[0:00:01] こんにちは\n"},
      // No lines: the header alone, ending with the note and two line feeds.
      {"memo",
       std::nullopt,
       0,
       {},
       "memo_文字起こし.md",
       "# memo 文字起こし\n\n- 長さ：0:00:00\n" + note + "\n"},
      {"# *会議* 1.wav",
       std::nullopt,
       36000,
       {"", "  x  "},
       "# *会議* 1_文字起こし.md",
       "# # *会議* 1 文字起こし\n\n- 長さ：10:00:00\n" + note + "\n\n  x  \n"},
      // The heading stays one line of valid text; the file keeps the name's own bytes.
      {"a\nb\tc\rd\x7f.wav",
       std::nullopt,
       1,
       {},
       "a\nb\tc\rd\x7f_文字起こし.md",
       "# a b c d  文字起こし\n\n- 長さ：0:00:01\n" + note + "\n"},
      {"\xff音\xe3\x81.wav",
       std::nullopt,
       1,
       {},
       "\xff音\xe3\x81_文字起こし.md",
       "# \uFFFD音\uFFFD 文字起こし\n\n- 長さ：0:00:01\n" + note + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir out;
    CaptureStdout();
    const auto input = out / "elsewhere" / c.input;
    saveTranscript(documentPath(input, out.path(), {}), input, c.link, c.duration, c.lines,
                   std::chrono::steady_clock::now());
    const std::string console = GetCapturedStdout();

    EXPECT_EQ(namesIn(out.path()), std::set<std::string>{c.fileName});
    EXPECT_EQ(readFile(out / c.fileName), c.text);
    EXPECT_EQ(console, "✅ 保存しました：" + (out / c.fileName).string() + "（" +
                           std::to_string(c.lines.size()) + "行・0秒）\n");
  }
}

TEST(SaveTranscript, ElapsedSecondsCountFromTheJobStart) {
  TempDir out;
  CaptureStdout();
  saveTranscript(out / "a_文字起こし.md", out / "a.mp3", std::nullopt, 1, {"x"},
                 std::chrono::steady_clock::now() - std::chrono::milliseconds(61'900));
  EXPECT_EQ(GetCapturedStdout(),
            "✅ 保存しました：" + (out / "a_文字起こし.md").string() + "（1行・61秒）\n");
}

TEST(SaveTranscript, SecondSaveReplacesTheFirst) {
  TempDir out;
  CaptureStdout();
  saveTranscript(out / "a_文字起こし.md", out / "a.mp3", std::nullopt, 1, {"first"},
                 std::chrono::steady_clock::now());
  saveTranscript(out / "a_文字起こし.md", out / "a.mp3", std::nullopt, 2, {"second"},
                 std::chrono::steady_clock::now());
  GetCapturedStdout();
  EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"a_文字起こし.md"});
  EXPECT_NE(readFile(out / "a_文字起こし.md").find("\nsecond\n"), std::string::npos);
}

TEST(SaveTranscript, FailedWriteKeepsTheOlderDocumentAndPrintsNothing) {
  TempDir out;
  const auto document = out / "a_文字起こし.md";
  writeFile(document, "older document\n");
  CaptureStdout();
  {
    FileSizeLimit full(64);  // the header alone is longer
    EXPECT_THROW(
        saveTranscript(out / "a_文字起こし.md", out / "a.mp3", std::nullopt, 1,
                       std::vector<std::string>(100, "line"), std::chrono::steady_clock::now()),
        std::system_error);
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(readFile(document), "older document\n");
  EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"a_文字起こし.md"});
}

// A second input of the same name in one run gets a name of its own; an earlier run's document
// is simply replaced.
TEST(DocumentPath, NumbersNamesThisRunHasTaken) {
  const std::filesystem::path out = "/out";
  EXPECT_EQ(documentPath("/a/talk.wav", out, {}), "/out/talk_文字起こし.md");
  EXPECT_EQ(documentPath("/b/talk.mp3", out, {"/out/talk_文字起こし.md"}),
            "/out/talk_文字起こし_2.md");
  EXPECT_EQ(documentPath("/c/talk", out, {"/out/talk_文字起こし.md", "/out/talk_文字起こし_2.md"}),
            "/out/talk_文字起こし_3.md");
  EXPECT_EQ(documentPath("/a/talk.wav", "/elsewhere", {"/out/talk_文字起こし.md"}),
            "/elsewhere/talk_文字起こし.md");
}

TEST(CheckDocumentPlace, FailsOnANameTooLongOrAFolderThatTakesNoFile) {
  TempDir dir;
  try {
    checkDocumentPlace(dir / (std::string(250, 'a') + "_文字起こし.md"));
    FAIL() << "accepted";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::filename_too_long);
  }
  EXPECT_THROW(checkDocumentPlace(dir / "missing" / "a_文字起こし.md"), std::system_error);
  EXPECT_NO_THROW(checkDocumentPlace(dir / "a_文字起こし.md"));
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});
}
