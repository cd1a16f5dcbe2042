#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/chunk_text.h"

namespace sorafumi::speech {

// Where one text token of a segment begins in its text (a byte), and when the engine heard it
// (hundredths of a second, as a Phrase's t0 and t1).
struct TokenTime {
  size_t byte = 0;
  int64_t time = 0;
};

// The sentences of one engine segment, each a phrase of its own. The engine ends a segment where
// its model ends one, which on joined speech often holds several sentences. A sentence ends after
// 。！？!? or at a space between Japanese characters, where the model ends one without a mark; a
// sentence the same as the one before stays with it, for the repair of loops to judge.
// A sentence after the first begins at the time of the token that begins with it, where a token
// begins with each and the tokens put each after the one before and before the segment's end;
// else each
// sentence gets its share of the segment's time by its characters (a character's bytes count
// where it begins, so the bytes that end a character of the segment before count for nothing).
// Shares put a sentence of numbers, slow to say and short to write, seconds from where it is heard.
std::vector<Phrase> sentencesOf(Phrase whole, std::span<const TokenTime> tokens);

}  // namespace sorafumi::speech
