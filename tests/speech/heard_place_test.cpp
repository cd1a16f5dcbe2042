#include "speech/heard_place.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace sorafumi::speech;

// At every edge of two spans of speech, 10.00-12.00 s and 15.00-20.00 s, to the hundredth: a
// phrase that begins in the silence between them, or one hundredth after the first ends, is
// heard where the next begins, if it reaches it; one that touches an edge is spoken.
TEST(HeardPlace, AtTheSpansEdgesToTheHundredth) {
  const std::vector<SpeechSpan> spans{{1000, 1200}, {1500, 2000}};
  const struct {
    int64_t start, end;
    int64_t heard;
    bool spoken;
  } cases[] = {
      {1000, 1100, 1000, true},   // inside the first
      {900, 1100, 1000, true},    // before it, reaching it
      {900, 999, 900, false},     // before it, ending a hundredth short
      {900, 1000, 1000, true},    // before it, ending on its start
      {1200, 1300, 1200, true},   // on its last hundredth
      {1201, 1300, 1201, false},  // a hundredth after it, not reaching the next
      {1201, 1500, 1500, true},   // a hundredth after it, ending on the next's start
      {1201, 1600, 1500, true},  {1499, 1600, 1500, true},
      {2000, 2100, 2000, true},   // on the last span's end
      {2001, 2100, 2001, false},  // after every span
      {0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end);
    const int64_t heard = heardFrom(spans, c.start, c.end);
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(spokenIn(spans, heard, c.end), c.spoken);
  }
}

// Without detected speech a phrase stays where the engine put it, and nothing is spoken.
TEST(HeardPlace, NoSpans) {
  EXPECT_EQ(heardFrom({}, 1234, 1300), 1234);
  EXPECT_FALSE(spokenIn({}, 1234, 1300));
}
