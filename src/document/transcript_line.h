#pragma once

#include <string>
#include <string_view>

namespace sorafumi::document {

// The document's line of a phrase that begins `seconds` into the whole recording: "[" +
// hms(seconds) + "] " + the phrase, which the repair has already made one line of valid text
// (speech::repairTranscript).
std::string transcriptLine(double seconds, std::string_view phrase);

}  // namespace sorafumi::document
