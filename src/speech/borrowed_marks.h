#pragma once

#include <optional>
#include <span>
#include <vector>

#include "speech/chunk_text.h"
#include "speech/segment_sentences.h"

namespace sorafumi::speech {

// One segment as the engine decoded it, before it is cut into sentences: its text and times,
// and when the model was sure of each token's time (sentencesOf).
struct DecodedSegment {
  Phrase phrase;
  std::vector<TokenTime> tokens;
  bool operator==(const DecodedSegment&) const = default;
};

// Whether the text of a piece's segments runs on for `kUnmarkedRun` characters or more without
// a sentence mark or a comma. Once a window begins without 。 and 、, Whisper tends to go on
// without them, and a line then runs sentences together; a Japanese sentence that long without
// a single 、 is rare.
bool runsOnUnmarked(std::span<const DecodedSegment> segments);
inline constexpr int kUnmarkedRun = 30;

// `plain`'s segments with the marks (。、？！?!) that `marked`, a decode of the same audio with a
// punctuated prompt, writes after the same characters, where the two decodes say the same
// words: everything but the marks, the words and their times, stays `plain`'s own. `marked` may
// leave out what `plain` begins or ends with. Nothing where they differ in more than one
// character in ten of those they share (the prompt then changed what was heard, not only how it
// is written) or where no mark would be added.
std::optional<std::vector<DecodedSegment>> withMarksOf(std::span<const DecodedSegment> plain,
                                                       std::span<const DecodedSegment> marked);

}  // namespace sorafumi::speech
