#include "document/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "proc/child_process.h"
#include "support/temp_dir.h"

using namespace sorafumi::document;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kLines = {"[0:00:01] 皆さん、おはようございます。",
                                         "[0:00:04] それでは定例の会議を始めます。",
                                         "[0:00:09] * 一つ目は売上です", "[1:02:03] 以上です。"};

// What CommonMark's reference implementation makes of `text`.
std::string rendered(const fs::path& dir, const std::string& text) {
  const fs::path file = dir / "talk_文字起こし.md";
  writeFile(file, text);
  const sorafumi::proc::Result result = sorafumi::proc::capture("/usr/bin/cmark", {file.string()});
  if (!result.ok) throw std::runtime_error("cmark: " + result.err);
  return result.out;
}

}  // namespace

// Rendered, each phrase is a paragraph of its own that begins with its time; raw, each is one
// line, so that grep and diff still read the transcript line by line.
TEST(DocumentText, EachPhraseIsAParagraphOfItsOwnWhenRendered) {
  const TempDir dir;
  const std::string text = documentText("/x/talk.mp4", std::nullopt, 3723, "m", kLines);
  const std::string html = rendered(dir.path(), text);

  std::vector<std::string> paragraphs;
  static const std::regex paragraph("<p>([^<]*)</p>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), paragraph);
       it != std::sregex_iterator(); ++it)
    paragraphs.push_back((*it)[1]);
  EXPECT_EQ(paragraphs, kLines) << html;

  for (const std::string& line : kLines)
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << "not a line of its own";
}

// The header names the model that wrote the document, on one line of valid text after the
// length; a run whose model is not named writes no such line.
TEST(DocumentText, NamesTheModelAfterTheLength) {
  EXPECT_EQ(documentText("/x/talk.mp4", std::nullopt, 61,
                         "ggerganov/whisper.cpp@5359861c739e ggml-large-v3-turbo-q8_0.bin",
                         {"[0:00:01] はい"}),
            "# talk 文字起こし\n\n- 長さ：0:01:01\n"
            "- モデル：ggerganov/whisper.cpp@5359861c739e ggml-large-v3-turbo-q8_0.bin\n"
            "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n"
            "[0:00:01] はい\n");
  EXPECT_NE(documentText("/x/talk.mp4", std::nullopt, 61, "a\nb", {}).find("\n- モデル：a b\n"),
            std::string::npos);
}

// Documents of earlier releases, their phrases one line after another, are still laid out as the
// program's own: placing them and replacing them go by this.
TEST(DocumentText, TheLayoutOfEveryReleaseIsKnown) {
  const std::string header =
      "# talk 文字起こし\n\n- 長さ：1:02:03\n"
      "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n";
  const struct {
    const char* name;
    std::string text;
    bool known;
  } cases[] = {
      {"this release",
       documentText("/x/talk.mp4", std::nullopt, 3723,
                    "openai/whisper-large-v3-turbo@41f01f3fe87f（q8_0）", kLines),
       true},
      {"this release, the model unnamed",
       documentText("/x/talk.mp4", std::nullopt, 3723, "", kLines), true},
      {"lines one after another", header + "[0:00:01] はい\n[0:00:04] 次\n", true},
      {"no lines", header, true},
      {"another input's heading", documentText("/x/other.mp4", std::nullopt, 3723, "m", kLines),
       false},
      {"no line feed at the end", header + "[0:00:01] はい", false},
      {"the model's line without the note after it",
       "# talk 文字起こし\n\n- 長さ：1:02:03\n- モデル：m\n\n[0:00:01] はい\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(laidOutAsDocument(c.text, "/x/talk.mp4", false), c.known);
  }
}
