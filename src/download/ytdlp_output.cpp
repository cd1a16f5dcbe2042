#include "download/ytdlp_output.h"

#include <vector>

#include "util/text.h"

namespace sorafumi::download {

std::string savedPath(std::string_view out) {
  const std::vector<std::string> lines = util::nonEmptyLines(out);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!util::trimWhitespace(*line).empty()) return *line;
  }
  return {};
}

std::string failureReason(std::string_view err) {
  const std::vector<std::string> lines = util::nonEmptyLines(err);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->find("ERROR") != std::string::npos) return *line;
  }
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace sorafumi::download
