#include "speech/transcript_line.h"

#include <algorithm>

#include "common/hms.h"
#include "util/text.h"

namespace sorafumi::speech {

std::optional<std::string> transcriptLine(double seconds, std::string_view phrase) {
  std::string text =
      util::trimWhitespaceAndNewlines(util::controlsAsSpaces(util::decodeUtf8(phrase)));
  if (text.empty()) return std::nullopt;
  return "[" + hms(seconds) + "] " + text;
}

double phraseStart(int64_t centiseconds, double length) {
  return std::clamp(static_cast<double>(centiseconds) / 100.0, 0.0, std::max(length, 0.0));
}

}  // namespace sorafumi::speech
