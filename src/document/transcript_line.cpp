#include "document/transcript_line.h"

#include "common/hms.h"

namespace sorafumi::document {

std::string transcriptLine(double seconds, std::string_view phrase) {
  return "[" + hms(seconds) + "] " + std::string(phrase);
}

}  // namespace sorafumi::document
