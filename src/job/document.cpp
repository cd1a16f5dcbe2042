#include "job/document.h"

#include "common/hms.h"
#include "common/say.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// File names may hold any bytes but "/" and NUL: a line break would end the heading early and
// bytes that are not UTF-8 would make the whole document invalid text.
std::string headingText(std::string_view name) {
  return util::controlsAsSpaces(util::decodeUtf8(name));
}

}  // namespace

std::string documentText(const fs::path& input, const std::optional<std::string>& link,
                         double duration, const std::vector<std::string>& lines) {
  std::string text = "# " + headingText(input.stem().string()) + " 文字起こし\n\n";
  if (link) text += "- 元のリンク：" + *link + "\n";
  text += "- 長さ：" + hms(duration) + "\n";
  text += "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void commitDocument(DocumentClaim& claim, std::string_view text) {
  const bool troubleSaid = claim.originTrouble().has_value();
  claim.commit(text);
  if (!troubleSaid && claim.originTrouble()) {
    say("  どの音声から作った文字起こしかを記録できませんでした（" + *claim.originTrouble() + "）");
  }
}

void saveTranscript(DocumentClaim& claim, const fs::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started) {
  commitDocument(claim, documentText(input, link, duration, lines));
  // A steady clock, so that a change of the system time cannot make the figure wrong.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  say("✅ 保存しました：" + claim.destination().string() + "（" + std::to_string(lines.size()) +
      "行・" + std::to_string(elapsed.count()) + "秒）");
}

}  // namespace sorafumi::job
