#include "speech/window_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::speech;

namespace {

constexpr SpecialTokens kSpecial{50257, 50364};

// A timestamp token: `at` hundredths into the window.
EngineToken stamp(int32_t at) {
  return {kSpecial.beg + at / 2, kSpecial.beg + at / 2, 1, 1, ""};
}

// A text token that the model timed `at` hundredths into the window, with the probabilities
// the engine's thresholds for token times weigh (0.01 each).
EngineToken word(std::string text, int32_t at, float p = 0.5f) {
  return {100, kSpecial.beg + at / 2, p, p, std::move(text)};
}

EngineSegment segment(int64_t t0, int64_t t1, std::vector<EngineToken> tokens) {
  EngineSegment s{t0, t1, "", 0.1f, std::move(tokens)};
  for (const EngineToken& token : s.tokens)
    if (token.id < kSpecial.eot) s.text += token.text;
  return s;
}

}  // namespace

// One window that starts 10.00 s into the decoded audio, read segment after segment.
TEST(WindowReader, TimesEachTokenFromTheWindowsStart) {
  struct Case {
    const char* name;
    std::vector<EngineSegment> segments;  // one window's, in order
    std::vector<TokenTime> lastTokens;    // what the last of them is read with
  };
  const std::vector<Case> cases = {
      {"a segment ending in its timestamp tells the start",
       {segment(1000, 1240, {stamp(0), word("今日は", 100), word("晴れです。", 220), stamp(240)})},
       {{0, 1100}, {9, 1220}}},
      {"a first segment cut at the window's end is told by the one it opens with",
       {segment(1020, 4000, {stamp(20), word("今日は", 100), word("晴れ", 2980)})},
       {{0, 1100}, {9, 3980}}},
      {"the last segment, without timestamps, learns the start from the one before",
       {segment(1000, 1240, {stamp(0), word("はい。", 100), stamp(240)}),
        segment(1240, 4000, {word("そう", 300), word("です", 400)})},
       {{0, 1300}, {6, 1400}}},
      {"a timestamp the model was not sure of gives no time",
       {segment(1000, 1240,
                {stamp(0), word("今日は", 100, 0.005f), word("晴れ", 220), stamp(240)})},
       {{0, -1}, {9, 1220}}},
      {"tokens that split a character keep their bytes",
       {segment(1000, 1240, {stamp(0), word("\xe3\x81", 100), word("\x82", 120), stamp(240)})},
       {{0, 1100}, {2, 1120}}},
      {"a window whose start no segment told gives no times",
       {segment(1000, 4000, {word("そう", 300), word("です", 400)})},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowReader reader(kSpecial, 3);
    DecodedSegment last;
    for (const EngineSegment& s : c.segments) last = reader.read(s);
    EXPECT_EQ(last.phrase.text, c.segments.back().text);
    EXPECT_EQ(last.phrase.t0, c.segments.back().t0);
    EXPECT_EQ(last.phrase.t1, c.segments.back().t1);
    EXPECT_EQ(last.phrase.window, 3);
    ASSERT_EQ(last.tokens.size(), c.lastTokens.size());
    for (size_t i = 0; i < c.lastTokens.size(); ++i) {
      EXPECT_EQ(last.tokens[i].byte, c.lastTokens[i].byte) << i;
      EXPECT_EQ(last.tokens[i].time, c.lastTokens[i].time) << i;
    }
  }
}

// A sentence of numbers is slow to say and short to write: the next sentence begins where the
// model heard its 。, not at its share of the characters.
TEST(WindowReader, ASentenceOfNumbersEndsWhereItsMarkWasHeard) {
  WindowReader reader(kSpecial, 1);
  const DecodedSegment read =
      reader.read(segment(0, 500,
                          {stamp(0), word("会議は", 40), word("2024年3月15日です", 300),
                           word("。", 400), word("はい。", 480), stamp(500)}));
  const std::vector<Phrase> sentences = sentencesOf(read.phrase, read.tokens);
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[1].text, "はい。");
  EXPECT_EQ(sentences[1].t0, 400);
}
