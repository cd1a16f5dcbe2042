#include "document/transcript_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace sorafumi::document;

namespace {

struct LineCase {
  const char* name;
  double seconds;
  std::string phrase;
  std::optional<std::string> line;
};

class TranscriptLine : public testing::TestWithParam<LineCase> {};

TEST_P(TranscriptLine, StampsAndTrimsThePhrase) {
  const LineCase& c = GetParam();
  EXPECT_EQ(transcriptLine(c.seconds, c.phrase), c.line);
}

// Times are chunk start + offset, as the recogniser adds them before making the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLine,
    testing::Values(
        LineCase{"SecondsIntoAChunkAtTenMinutes", 600 + 12.7, "会議", "[0:10:12] 会議"},
        LineCase{"FractionsAreCutNotRounded", 3000 + 599.99, "資料", "[0:59:59] 資料"},
        LineCase{"StartOfRecording", 0.0, "はい", "[0:00:00] はい"},
        LineCase{"HundredHoursGetThreeHourDigits", 360000.0, "終わり", "[100:00:00] 終わり"},
        LineCase{"IdeographicSpaceAndNewlineTrimmedAtBothEnds", 1.0, "\u3000今日は　良い 天気\n",
                 "[0:00:01] 今日は　良い 天気"},
        LineCase{"EngineLeadingSpaceTrimmed", 2.0, " 午後三時", "[0:00:02] 午後三時"},
        LineCase{"OtherSeparatorsAndControlsTrimmed", 3.0, "\t\u2028\u2029\u0085\u00a0文\r\n\v\f",
                 "[0:00:03] 文"},
        LineCase{"OnlySpacesGiveNoLine", 4.0, "   ", std::nullopt},
        LineCase{"OnlyIdeographicSpacesAndNewlinesGiveNoLine", 4.0, "\u3000\n\u3000\r\n",
                 std::nullopt},
        LineCase{"EmptyGivesNoLine", 4.0, "", std::nullopt},
        // A phrase cut inside a character keeps valid text: the stray bytes become U+FFFD.
        LineCase{"BrokenUtf8BecomesReplacementCharacters", 5.0, "\xe4\xbb\x8a\xe6\x97",
                 "[0:00:05] 今\ufffd"},
        // Found by the fuzzer: a phrase is one line of the document, whatever bytes it holds.
        LineCase{"ControlsInsideBecomeSpaces", 6.0,
                 std::string("前\n後\0x\x1b[2J\xc2\x85末\x01", 19), "[0:00:06] 前 後 x [2J 末"}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

}  // namespace
