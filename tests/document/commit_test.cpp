#include "document/commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "document/text.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "util/file_identity.h"
#include "util/text.h"

using namespace sorafumi::document;

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string note =
    "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n";

using Clock = std::chrono::steady_clock;

// Claims the name of `input`'s document in `outDir` as a job does, for a run that began after
// every file the test wrote before; the origins of documents are kept in `state`.
DocumentClaim claimIn(const std::filesystem::path& outDir, const std::filesystem::path& input,
                      const std::filesystem::path& state) {
  return claimDocument(input, outDir,
                       {{}, sorafumi::util::fileClockNow() + std::chrono::seconds(1), state});
}

// The completion line for `document` with `lines` lines, the seconds left open. The console
// shows bytes of a name that are not UTF-8 as U+FFFD and its control characters escaped.
std::regex completionLine(const std::filesystem::path& document, size_t lines) {
  std::string escaped;
  const std::string name = sorafumi::util::decodeUtf8(document.string());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (c == '\xc2' && next >= 0x80 && next <= 0x9f) {  // C1: U+0080..U+009F
      char code[16];
      std::snprintf(code, sizeof code, "\\\\u%04x", static_cast<unsigned>(next));
      escaped += code;
      ++i;
      continue;
    }
    if (c == '\n' || c == '\t' || c == '\r' || c == '\x7f') {
      escaped += std::string("\\\\") + (c == '\n'   ? "n"
                                        : c == '\t' ? "t"
                                        : c == '\r' ? "r"
                                                    : "x7f");
      continue;
    }
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return std::regex("✅ 保存しました：" + escaped + "（" + std::to_string(lines) +
                    "行・([0-9]+)秒）\n");
}

// The seconds a completion line reports; -1 when `console` is not that line.
long reportedSeconds(const std::string& console, const std::regex& line) {
  std::smatch match;
  return std::regex_match(console, match, line) ? std::stol(match[1]) : -1;
}

long wholeSeconds(Clock::duration elapsed) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

TEST(CommitAndAnnounce, LayoutFileNameAndCompletionLine) {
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
       "# lecture 文字起こし\n\n- 長さ：0:12:34\n" + note + "\nA\n\nB\n"},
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
       "# # *会議* 1 文字起こし\n\n- 長さ：10:00:00\n" + note + "\n\n\n  x  \n"},
      // The heading stays one line of valid text; the file keeps the name's own bytes.
      {"a\nb\tc\rd\x7f.wav",
       std::nullopt,
       1,
       {},
       "a\nb\tc\rd\x7f_文字起こし.md",
       "# a b c d  文字起こし\n\n- 長さ：0:00:01\n" + note + "\n"},
      // C1 controls too (NEL ends a line for some readers); a no-break space is no control.
      {"a\u0085b\u009fc\u00a0d.wav",
       std::nullopt,
       1,
       {},
       "a\u0085b\u009fc\u00a0d_文字起こし.md",
       "# a b c\u00a0d 文字起こし\n\n- 長さ：0:00:01\n" + note + "\n"},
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
    TempDir state;
    CaptureStdout();
    const auto input = state / "elsewhere" / c.input;
    const auto started = Clock::now();
    DocumentClaim claim = claimIn(out.path(), input, state.path());
    commitAndAnnounce(claim, documentText(input, c.link, c.duration, "", c.lines), std::nullopt,
                      Work{c.lines.size(), started});
    const auto spent = Clock::now() - started;
    const std::string console = GetCapturedStdout();

    EXPECT_EQ(namesIn(out.path()), std::set<std::string>{c.fileName});
    EXPECT_EQ(readFile(out / c.fileName), c.text);
    const long seconds = reportedSeconds(console, completionLine(out / c.fileName, c.lines.size()));
    EXPECT_GE(seconds, 0) << console;
    EXPECT_LE(seconds, wholeSeconds(spent)) << console;
  }
}

// Whole seconds since the job began, truncated: a job begun 61.9 seconds ago took 61 seconds,
// plus whatever the saving itself took.
TEST(CommitAndAnnounce, ElapsedSecondsCountFromTheJobStart) {
  TempDir out;
  TempDir state;
  const auto before = Clock::now();
  CaptureStdout();
  DocumentClaim claim = claimIn(out.path(), out / "a.mp3", state.path());
  commitAndAnnounce(claim, documentText(out / "a.mp3", std::nullopt, 1, "", {"x"}), std::nullopt,
                    Work{1, before - std::chrono::milliseconds(61'900)});
  const std::string console = GetCapturedStdout();
  const auto spent = Clock::now() - before;
  const long seconds = reportedSeconds(console, completionLine(out / "a_文字起こし.md", 1));
  EXPECT_GE(seconds, 61) << console;
  EXPECT_LE(seconds, wholeSeconds(spent + std::chrono::milliseconds(61'900))) << console;
}

TEST(CommitAndAnnounce, FailedWriteKeepsTheOlderDocumentAndPrintsNothing) {
  TempDir out;
  TempDir state;
  const auto document = out / "a_文字起こし.md";
  writeFile(document, "older document\n");
  CaptureStdout();
  {
    DocumentClaim claim = claimIn(out.path(), out / "a.mp3", state.path());
    ASSERT_EQ(claim.destination(), document);
    FileSizeLimit full(64);  // the header alone is longer
    const std::vector<std::string> lines(100, "line");
    EXPECT_THROW(commitAndAnnounce(claim, documentText(out / "a.mp3", std::nullopt, 1, "", lines),
                                   std::nullopt, Work{lines.size(), Clock::now()}),
                 std::system_error);
  }
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(readFile(document), "older document\n");
  EXPECT_EQ(namesIn(out.path()), std::set<std::string>{"a_文字起こし.md"});
}
