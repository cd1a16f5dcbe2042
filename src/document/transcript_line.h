#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorafumi::document {

// The document's line of a phrase that begins `seconds` into the whole recording: "[" +
// hms(seconds) + "] " + the phrase without white space and newlines at either end, and with
// each control character inside it a space, so that a phrase is always one line of the
// document. Nothing when no text is left. Bytes of the phrase that are not UTF-8 become U+FFFD
// first: the engine's tokens are pieces of UTF-8, and a phrase can begin or end inside a
// character, which would otherwise put broken text into the document.
std::optional<std::string> transcriptLine(double seconds, std::string_view phrase);

}  // namespace sorafumi::document
