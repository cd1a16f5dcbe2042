/*
 * Checks how transcriptLine() turns a time in seconds and a phrase into one stamped line, with
 * each LineCase run as a test of its own.
 */
#include "document/transcript_line.h"

#include <gtest/gtest.h>

#include <string>

using namespace sorafumi::document;

namespace {

struct LineCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  // Fractions are dropped: 3000 + 599.99 is 3599.99, which gives 0:59:59 and not 1:00:00.
  double seconds;
  std::string phrase;
  std::string line;
};

class TranscriptLine : public testing::TestWithParam<LineCase> {};

TEST_P(TranscriptLine, StampsThePhraseWithItsTime) {
  const LineCase& c = GetParam();
  EXPECT_EQ(transcriptLine(c.seconds, c.phrase), c.line);
}

// Times are chunk start + offset, as the recogniser adds them before making the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLine,
    testing::Values(LineCase{"SecondsIntoAChunkAtTenMinutes", 600 + 12.7, "会議", "[0:10:12] 会議"},
                    LineCase{"FractionsAreCutNotRounded", 3000 + 599.99, "資料", "[0:59:59] 資料"},
                    LineCase{"StartOfRecording", 0.0, "はい", "[0:00:00] はい"},
                    LineCase{"HundredHoursGetThreeHourDigits", 360000.0, "終わり",
                             "[100:00:00] 終わり"}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

}  // namespace
