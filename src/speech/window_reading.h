#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "speech/borrowed_marks.h"

namespace sorafumi::speech {

// One token of a segment as the engine reports it.
struct EngineToken {
  int32_t id = 0;
  int32_t tid = 0;  // the timestamp token the model weighed most as it chose this one
  float pt = 0;     // that timestamp's probability
  float ptsum = 0;  // the probability of all timestamps together
  std::string text;
};

// One segment as the engine reports it: its times in hundredths of the decoded audio.
struct EngineSegment {
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::string text;
  float noSpeech = 0;
  std::vector<EngineToken> tokens;
};

// The model's special tokens that reading a segment needs: the end of text, after which every
// id is special, and the first timestamp, 0.00 s of the window, each next one 2 hundredths on.
struct SpecialTokens {
  int32_t eot = 0;
  int32_t beg = 0;
};

// The segments of one window, read in the order the engine reports them. The engine times a
// segment by its timestamp tokens, counted from the window's start, which it does not report:
// a segment's tokens hold the timestamp that ends it, or, for the first of a window, the one
// that begins it, and the last of a window, cut at the window's end, has neither and learns the
// start from those before.
class WindowReader {
 public:
  WindowReader(SpecialTokens special, int64_t window) : special_(special), window_(window) {}

  // `segment` as the recogniser keeps it: with the time the model was sure of at each text
  // token (sentencesOf), where the window's start is known and the tokens spell the text.
  DecodedSegment read(const EngineSegment& segment);

 private:
  SpecialTokens special_;
  int64_t window_;
  int64_t start_ = -1;  // where the window starts in the decoded audio, once a segment told
};

}  // namespace sorafumi::speech
