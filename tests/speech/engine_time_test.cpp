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

// Seconds to hundredths round to the nearest, where a cast would cut 0.29 s to 28; the engine's
// own conversions with samples round half up as whisper.cpp does.
TEST(EngineTime, RoundsToTheNearest) {
  EXPECT_EQ(centisecondsOf(0.29), 29);
  EXPECT_EQ(centisecondsOf(2.0), 200);
  EXPECT_EQ(centisecondsOf(0.1f), 10);
  EXPECT_EQ(centisecondsOf(0.004), 0);
  EXPECT_EQ(centisecondsOf(0.005), 1);
  EXPECT_EQ(samplesOf(29), 4640);
  EXPECT_EQ(centisecondsOfSamples(4640), 29);
  EXPECT_EQ(centisecondsOfSamples(79), 0);  // 4.9375 ms
  EXPECT_EQ(centisecondsOfSamples(80), 1);  // 5 ms, half up
  // Every hundredth of a ten-minute chunk comes back from its samples as it was.
  for (int64_t t = 0; t <= 60000; ++t) ASSERT_EQ(centisecondsOfSamples(samplesOf(t)), t) << t;
}
