#include "speech/window_reading.h"

#include "speech/decoding_settings.h"
#include "speech/engine_time.h"

namespace sorafumi::speech {

namespace {

// Where the window of `segment` starts, by the timestamp token that ends it or, failing that,
// the one it begins with; -1 where it has neither.
int64_t windowStart(const EngineSegment& segment, SpecialTokens special) {
  if (segment.tokens.empty()) return -1;
  const EngineToken& last = segment.tokens.back();
  if (last.id > special.beg) return segment.t1 - kTimestampStep * (last.tid - special.beg);
  const EngineToken& first = segment.tokens.front();
  if (first.id >= special.beg) return segment.t0 - kTimestampStep * (first.tid - special.beg);
  return -1;
}

// Where each text token of `segment` begins in its text, and the time the model was sure of as
// it chose the token (the timestamp it weighed most, where the engine's own thresholds for
// token times call it sure), counted from `start`. Nothing where the tokens do not spell the
// text or the window's start is not known.
std::vector<TokenTime> tokenTimes(const EngineSegment& segment, SpecialTokens special,
                                  int64_t start) {
  if (start < 0) return {};
  std::vector<TokenTime> tokens;
  size_t byte = 0;
  for (const EngineToken& token : segment.tokens) {
    // The segment's text is its text tokens; the others (timestamps, the end) write nothing.
    if (token.id >= special.eot) continue;
    const bool sure =
        token.pt > kSureTimestamp && token.ptsum > kSureTimestamp && token.tid >= special.beg;
    tokens.push_back({byte, sure ? start + kTimestampStep * (token.tid - special.beg) : -1});
    byte += token.text.size();
  }
  if (byte != segment.text.size()) return {};
  return tokens;
}

}  // namespace

DecodedSegment WindowReader::read(const EngineSegment& segment) {
  if (const int64_t start = windowStart(segment, special_); start >= 0) start_ = start;
  DecodedSegment read;
  read.phrase.t0 = segment.t0;
  read.phrase.t1 = segment.t1;
  read.phrase.text = segment.text;
  read.phrase.window = window_;
  read.phrase.noSpeech = segment.noSpeech;
  read.tokens = tokenTimes(segment, special_, start_);
  return read;
}

}  // namespace sorafumi::speech
