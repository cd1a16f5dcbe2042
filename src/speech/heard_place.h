#pragma once

#include <cstdint>
#include <vector>

#include "speech/joined_speech.h"

namespace sorafumi::speech {

// Where detected speech places a phrase the engine timed from `start` to `end`. Both are in
// hundredths of a second of the chunk, as the spans are, so that every comparison at a span's
// edge is exact.

// Where the phrase is heard: at `start`, or, where it begins between two spans of speech (in the
// silence joining squeezed out, or in the bit of audio each span is lengthened by), at the start
// of the next span that it reaches.
int64_t heardFrom(const std::vector<SpeechSpan>& spans, int64_t start, int64_t end);

// Whether any span of speech overlaps the phrase, edges included.
bool spokenIn(const std::vector<SpeechSpan>& spans, int64_t start, int64_t end);

}  // namespace sorafumi::speech
