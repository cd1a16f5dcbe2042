#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speech/chunk_text.h"

namespace sorafumi::speech {

// One text token of a segment: where it begins in the segment's text (a byte), and the time the
// model was sure of as it chose it (hundredths of a second, as a Phrase's t0 and t1), -1 where it
// was sure of none. At a token that ends a sentence, that is where the sentence ends.
struct TokenTime {
  size_t byte = 0;
  int64_t time = -1;
};

// The sentences of one engine segment, each a phrase of its own. The engine ends a segment where
// its model ends one, which on joined speech often holds several sentences. A sentence ends after
// 。！？!? or at a space between Japanese characters (isJapanese), where the model ends one
// without a mark; a sentence the same as the one before stays with it, for the repair of loops
// to judge.
// A sentence after the first begins where the one before it ends, at the time of the token that
// ends that one (`tokens`), where each such time is known and falls after the start of the
// sentence before and before the segment's end. Else each sentence gets its share of the
// segment's time by its characters (a character's bytes count where it begins, so the bytes that
// end a character of the segment before count for nothing): shares put a sentence of numbers,
// slow to say and short to write, seconds from where it is heard.
std::vector<Phrase> sentencesOf(Phrase whole, std::span<const TokenTime> tokens);

// The version of the rules above, in the journal's key (decodingIdentity): the journal keeps the
// phrases as they cut them, so a change to a rule must change this, and no journal of the old
// rules is read as if of the new.
inline constexpr const char* kSentenceRules = "sentences@closing_token,japanese_space";

}  // namespace sorafumi::speech
