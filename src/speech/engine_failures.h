#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speech/chunk_text.h"

namespace sorafumi::speech {

// Safeguards against what Whisper-family engines are known to get wrong, each small and kept to
// what cannot be real speech. README ("Quality") says why each exists, with its sources.

// One segment as the engine gave it: where it lies in the chunk (seconds), its text as the
// engine's bytes, the decoding window it came from, and whether the engine heard speech there
// (its no-speech probability below the threshold, and detected speech under it when detection
// is on).
struct Phrase {
  double start = 0;
  double end = 0;
  std::string text;
  int64_t window = 0;
  bool speech = true;
};

// Mends `phrases` in place, in this order, and counts what it changed:
// 1. split characters: the engine's tokens are bytes, so a character can begin at the end of one
//    segment and end at the start of the next of the same window; its last bytes are moved
//    back, so that it comes out whole on the line of its first byte. Bytes that no position
//    makes whole stay, to become U+FFFD;
// 2. texts become valid UTF-8 (U+FFFD for what is not) without white space at either end;
//    phrases left empty go;
// 3. loops in a line: a phrase of two or more characters repeated back to back more than three
//    times is kept once ("はいはいはいはい" becomes "はい"; "はい、はい" stays);
// 4. a run of more than three consecutive lines with the same text (a decoder stuck across
//    segments) keeps its first line;
// 5. a line whose whole text is a sign-off the engine is known to invent on non-speech
//    (isInventedSignOff) is dropped where the engine heard no speech; the same words in
//    speech stay.
Mended mendEngineFailures(std::vector<Phrase>& phrases);

// `text` (valid UTF-8) with every phrase of two or more characters that is repeated back to
// back more than three times kept once; the shortest such phrase is taken first.
std::string keepLoopsOnce(std::string_view text);

// Whether `text`, with white space and punctuation at either end left out, is one of the
// sign-offs the engine is known to invent over silence or music (invented_sign_offs.cpp).
bool isInventedSignOff(std::string_view text);

}  // namespace sorafumi::speech
