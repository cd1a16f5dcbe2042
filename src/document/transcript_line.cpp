#include "document/transcript_line.h"

#include "common/hms.h"
#include "util/text.h"

namespace sorafumi::document {

std::optional<std::string> transcriptLine(double seconds, std::string_view phrase) {
  std::string text =
      util::trimWhitespaceAndNewlines(util::controlsAsSpaces(util::decodeUtf8(phrase)));
  if (text.empty()) return std::nullopt;
  return "[" + hms(seconds) + "] " + text;
}

}  // namespace sorafumi::document
