#pragma once

#include <vector>

#include "speech/chunk_text.h"

namespace sorafumi::speech {

// The sentences of one engine segment, each a phrase of its own. The engine ends a segment where
// its model ends one, which on joined speech often holds several sentences. A sentence ends after
// 。！？!? or at a space between Japanese characters, where the model ends one without a mark; a
// sentence the same as the one before stays with it, for the repair of loops to judge. Each gets
// its share of the segment's time (t0, t1) by its characters, as speech runs at about one pace
// within a segment; a character's bytes count where it begins, so the bytes that end a character
// of the segment before count for nothing here.
std::vector<Phrase> sentencesOf(Phrase whole);

}  // namespace sorafumi::speech
