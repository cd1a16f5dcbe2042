#include "document/text.h"

#include "common/hms.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

// The model's line, which releases before it did not write.
constexpr std::string_view kModelLead = "- モデル：";

const std::string kNote =
    "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない";

// File names may hold any bytes but "/" and NUL: a line break would end the heading early and
// bytes that are not UTF-8 would make the whole document invalid text.
std::string headingText(std::string_view name) {
  return util::controlsAsSpaces(util::decodeUtf8(name));
}

bool digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// hms(): hours, then minutes and seconds of two digits each.
bool isLength(std::string_view text) {
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && digits(text.substr(0, colon)) &&
         text.size() == colon + 6 && text[colon + 3] == ':' && digits(text.substr(colon + 1, 2)) &&
         digits(text.substr(colon + 4)) && text[colon + 1] < '6' && text[colon + 4] < '6';
}

// The first `count` lines of `text`, each ended by a line feed; fewer when it has fewer.
std::vector<std::string_view> firstLines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; lines.size() < count;) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool hasHeader(std::string_view text, const fs::path& input, bool fromLink) {
  const std::vector<std::string_view> lines = firstLines(text, fromLink ? 6 : 5);
  if (lines.size() < (fromLink ? 6u : 5u)) return false;
  size_t n = 0;
  if (lines[n++] != "# " + headingText(input.stem().string()) + " 文字起こし") return false;
  if (!lines[n++].empty()) return false;
  if (fromLink && !lines[n++].starts_with("- 元のリンク：")) return false;
  const std::string_view lead = "- 長さ：";
  if (!lines[n].starts_with(lead) || !isLength(lines[n].substr(lead.size()))) return false;
  ++n;
  if (lines[n].starts_with(kModelLead)) {
    const std::vector<std::string_view> more = firstLines(text, lines.size() + 1);
    if (more.size() <= lines.size()) return false;
    ++n;
    return more[n] == kNote && more[n + 1].empty();
  }
  return lines[n] == kNote && lines[n + 1].empty();
}

}  // namespace

std::string documentText(const fs::path& input, const std::optional<std::string>& link,
                         double duration, const std::string& model,
                         const std::vector<std::string>& lines) {
  std::string text = "# " + headingText(input.stem().string()) + " 文字起こし\n\n";
  if (link) text += "- 元のリンク：" + *link + "\n";
  text += "- 長さ：" + hms(duration) + "\n";
  if (!model.empty()) text += std::string(kModelLead) + headingText(model) + "\n";
  text += kNote + "\n\n";
  // A blank line between phrases makes each a paragraph of its own: Markdown joins lines that
  // follow each other into one, which would run the whole transcript together when rendered.
  // Each phrase stays one line, for grep, cut and diff.
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i] + "\n";
  return text;
}

bool laidOutAsDocument(std::string_view text, const fs::path& input, bool fromLink) {
  return text.ends_with('\n') && hasHeader(text, input, fromLink);
}

}  // namespace sorafumi::document
