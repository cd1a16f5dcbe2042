#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorafumi::speech {

// The transcript line of a phrase that begins `seconds` into the whole recording: "[" +
// hms(seconds) + "] " + the phrase without white space and newlines at either end, and with
// each control character inside it a space, so that a phrase is always one line of the
// document. Nothing when no text is left. Bytes of the phrase that are not UTF-8 become U+FFFD
// first: the engine's tokens are pieces of UTF-8, and a phrase can begin or end inside a
// character, which would otherwise put broken text into the document.
std::optional<std::string> transcriptLine(double seconds, std::string_view phrase);

// Seconds from the start of a chunk of `length` seconds at which a phrase begins, from the
// engine's time in hundredths of a second, kept within [0, length]: the engine can place a
// start in the padding after the last sample, and a stamp past the chunk would point into the
// next one.
double phraseStart(int64_t centiseconds, double length);

}  // namespace sorafumi::speech
