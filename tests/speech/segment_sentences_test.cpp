#include "speech/segment_sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::speech;

namespace {

// A sentence as the test expects it: its text and the engine times it is given.
struct Said {
  std::string text;
  int64_t t0 = 0;
  int64_t t1 = 0;
  bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Said& s) {
  return out << "{" << s.text << ", " << s.t0 << ", " << s.t1 << "}";
}

struct Case {
  const char* name;
  int64_t t0;  // the segment's start; each ends at 5.00 s
  std::string text;
  std::vector<TokenTime> tokens;
  std::vector<Said> expected;
};

// 16 characters in 34 bytes, its 。 at byte 31; はい。 after it is 3 characters in 9 bytes.
const std::string kNumbers = "会議は2024年3月15日です。";

}  // namespace

TEST(SentencesOf, BeginEachWhereTheOneBeforeEnds) {
  // Times are those the model was sure of as it chose each token: -1 where it was sure of none.
  const std::vector<Case> cases = {
      {"one sentence keeps the segment's times",
       100,
       "今日は晴れです。",
       {{0, -1}, {21, 480}},
       {{"今日は晴れです。", 100, 500}}},
      // A sentence of numbers takes long to say: its 。 is heard at 4.00 s, where a share by
      // characters would say 4.21 (16 of 19 characters of 5 s).
      {"a sentence begins at the time of the token that ends the one before",
       0,
       kNumbers + "はい。",
       {{0, -1}, {9, -1}, {13, -1}, {31, 400}, {34, -1}, {40, 480}},
       {{kNumbers, 0, 400}, {"はい。", 400, 500}}},
      {"without token times each sentence gets its share by characters",
       0,
       kNumbers + "はい。",
       {},
       {{kNumbers, 0, 421}, {"はい。", 421, 500}}},
      {"an unknown time gives shares",
       0,
       kNumbers + "はい。",
       {{0, -1}, {31, -1}, {34, -1}},
       {{kNumbers, 0, 421}, {"はい。", 421, 500}}},
      // A sentence takes time to say: a time at the segment's end, or not after the sentence
      // before, is no time for a sentence to begin.
      {"a time at the segment's end gives shares",
       0,
       "はい。いいえ。そう。",
       {{0, -1}, {6, 50}, {9, -1}, {18, 500}, {21, -1}},
       {{"はい。", 0, 150}, {"いいえ。", 150, 350}, {"そう。", 350, 500}}},
      {"a time before the sentence before gives shares",
       100,
       "はい。いいえ。そう。",
       {{0, -1}, {6, 300}, {9, -1}, {18, 250}, {21, -1}},
       {{"はい。", 100, 220}, {"いいえ。", 220, 380}, {"そう。", 380, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phrase whole;
    whole.t0 = c.t0;
    whole.t1 = 500;
    whole.text = c.text;
    std::vector<Said> got;
    for (const Phrase& p : sentencesOf(whole, c.tokens)) got.push_back({p.text, p.t0, p.t1});
    EXPECT_EQ(got, c.expected);
  }
}

// Where a segment is cut, whatever the times: each row's sentences, from one segment of 0 to
// 5 s without token times (so each sentence gets its share of the characters).
TEST(SentencesOf, EndAtAMarkOrAtASpaceBetweenJapaneseCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"a mark, and the spaces after it", "はい。 そうです。", {"はい。 ", "そうです。"}},
      {"every closing mark", "本当？すごい！やった!ok?", {"本当？", "すごい！", "やった!", "ok?"}},
      {"a space between Japanese characters", "はい そうです", {"はい ", "そうです"}},
      {"no space between Japanese and Latin letters", "はい OK です", {"はい OK です"}},
      {"no space after é or an emoji",
       "café ですね 🙂 はい",
       {"café ですね 🙂 はい"}},
      {"a mark at the end cuts nothing more", "はい。", {"はい。"}},
      {"a sentence said again stays with the one before",
       "はい。はい。はい。次です。",
       {"はい。はい。はい。", "次です。"}},
      // The first bytes end a character of the segment before: a mark after them alone ends no
      // sentence, for the repair to join them to that one.
      {"a mark after the bytes of a broken character", "\x81\x82。はい。", {"\x81\x82。はい。"}},
      {"a broken character counts as Japanese", "\xe3\x81 はい", {"\xe3\x81 ", "はい"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Phrase whole;
    whole.t1 = 500;
    whole.text = row.text;
    std::vector<std::string> got;
    for (const Phrase& p : sentencesOf(whole, {})) got.push_back(p.text);
    EXPECT_EQ(got, row.expected);
  }
}
