#include "speech/engine_time.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace sorafumi::speech;

TEST(PhraseStart, StaysInsideTheChunk) {
  struct Case {
    int64_t centiseconds;
    double length;
    double start;
  };
  for (const Case c : {Case{1270, 600.0, 12.7},    // inside
                       Case{0, 600.0, 0.0},        // first sample
                       Case{60000, 600.0, 600.0},  // last moment
                       Case{61234, 600.0, 600.0},  // padding after it
                       Case{-5, 600.0, 0.0},       // before it
                       Case{300, 2.5, 2.5}}) {     // a short chunk
    EXPECT_DOUBLE_EQ(phraseStart(c.centiseconds, c.length), c.start) << c.centiseconds;
  }
}
