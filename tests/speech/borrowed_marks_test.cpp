#include "speech/borrowed_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::speech;

namespace {

DecodedSegment segment(std::string text, std::vector<TokenTime> tokens = {}) {
  DecodedSegment s;
  s.phrase.t0 = 0;
  s.phrase.t1 = 500;
  s.phrase.text = std::move(text);
  s.tokens = std::move(tokens);
  return s;
}

std::vector<std::string> textsOf(const std::vector<DecodedSegment>& segments) {
  std::vector<std::string> texts;
  for (const DecodedSegment& s : segments) texts.push_back(s.phrase.text);
  return texts;
}

}  // namespace

TEST(WithMarksOf, TakesTheMarksOfTheSameWordsAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::string> plain;
    std::vector<std::string> marked;
    std::vector<std::string> expected;  // empty: nothing taken
  };
  const std::vector<Case> cases = {
      {"marks inside a segment and at its end",
       {"皆さんおはようございますそれでは会議を始めます"},
       {"皆さん、おはようございます。それでは会議を始めます。"},
       {"皆さん、おはようございます。それでは会議を始めます。"}},
      {"each segment keeps its own cut",
       {"植物は太陽の光を使って", "水から糖を作ります"},
       {"植物は太陽の光を使って、水から糖を作ります。"},
       {"植物は太陽の光を使って、", "水から糖を作ります。"}},
      {"a phrase the marked decode leaves out gets no marks; the rest do",
       {"遠慮なくおっしゃってください", "今日の講義では光合成の仕組みを説明します"},
       {"今日の講義では、光合成の仕組みを説明します。"},
       {"遠慮なくおっしゃってください", "今日の講義では、光合成の仕組みを説明します。"}},
      {"one word in ten may differ; the plain decode's word stays",
       {"葉の中にある葉緑体で起こります"},
       {"歯の中にある葉緑体で起こります。"},
       {"葉の中にある葉緑体で起こります。"}},
      {"marks already there are not doubled, spaces are not words",
       {"はい。 それでは始めます"},
       {"はい。それでは、始めます。"},
       {"はい。 それでは、始めます。"}},
      {"other words: the prompt changed what was heard",
       {"今日は晴れです明日は雨です"},
       {"今日は雨です。明日も雨です。"},
       {}},
      {"no mark to add", {"はい、そうです。"}, {"はい、そうです。"}, {}},
      {"nothing decoded after the prompt", {"はいそうです"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecodedSegment> plain, marked;
    for (const std::string& text : c.plain) plain.push_back(segment(text));
    for (const std::string& text : c.marked) marked.push_back(segment(text));
    const auto result = withMarksOf(plain, marked);
    if (c.expected.empty()) {
      EXPECT_FALSE(result.has_value());
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(textsOf(*result), c.expected);
    }
  }
}

TEST(WithMarksOf, TheSentencesBeginAtThePlainDecodesOwnTimes) {
  // おはようございます ends at 1.20 s in the plain decode, which the prompted one may time
  // otherwise: its times are not taken.
  const std::string first = "おはようございます";  // 27 bytes
  const std::vector<DecodedSegment> plain = {
      segment(first + "始めます", {{0, -1}, {15, -1}, {24, 120}, {27, -1}, {33, 480}})};
  DecodedSegment marked = segment(first + "。始めます。", {{0, 300}, {30, 400}});
  marked.phrase.t0 = 200;
  const auto result = withMarksOf(plain, std::vector{marked});
  ASSERT_TRUE(result.has_value());
  const DecodedSegment& s = result->front();
  EXPECT_EQ(s.phrase.t0, 0);
  EXPECT_EQ(s.phrase.t1, 500);
  const std::vector<Phrase> sentences = sentencesOf(s.phrase, s.tokens);
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[0].text, first + "。");
  EXPECT_EQ(sentences[1].text, "始めます。");
  EXPECT_EQ(sentences[1].t0, 120);
}

TEST(RunsOnUnmarked, ThirtyCharactersWithoutAMark) {
  const std::string ten = "あいうえおかきくけこ";
  const auto runsOn = [](std::vector<std::string> texts) {
    std::vector<DecodedSegment> segments;
    for (std::string& text : texts) segments.push_back(segment(std::move(text)));
    return runsOnUnmarked(segments);
  };
  EXPECT_FALSE(runsOn({ten + ten + "あいうえおかきくけ"}));
  EXPECT_TRUE(runsOn({ten + ten + ten}));
  EXPECT_TRUE(runsOn({ten + ten, ten}));  // across segments: lines are not marks
  EXPECT_FALSE(runsOn({ten + ten + "、" + ten + "。" + ten + ten}));
  EXPECT_FALSE(runsOn({ten + " " + ten + "？", ten + ten + "!"}));
  EXPECT_FALSE(runsOn({}));
}
