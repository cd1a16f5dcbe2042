// The repair of the transcript, on phrases as the engine gives them: what it mends, what it
// leaves as it was said, and where the evidence of time begins. What the whole program does
// with it, through the engine, is in tests/job/transcript_engine_test.cpp.
#include "speech/transcript_repair.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.h"

using namespace sorafumi::speech;

namespace {

// A phrase the engine heard from `t0` to `t1` (hundredths of a second), stamped at `t0`.
Phrase said(std::string text, int64_t t0, int64_t t1, int64_t window = 0) {
  return Phrase{static_cast<double>(t0) / 100, t0, t1, std::move(text), window};
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The same text as separate phrases `apart` hundredths of a second from each other, each
// `length` long, in `window`.
std::vector<Phrase> lines(const std::string& text, int times, int64_t apart, int64_t length,
                          int64_t window = 0) {
  std::vector<Phrase> phrases;
  for (int i = 0; i < times; ++i)
    phrases.push_back(said(text, i * apart, i * apart + length, window));
  return phrases;
}

std::vector<std::string> textsOf(const std::vector<Phrase>& phrases) {
  std::vector<std::string> texts;
  for (const Phrase& phrase : phrases) texts.push_back(phrase.text);
  return texts;
}

// A phrase's time stamp and text, as its line shows them.
using Stamped = std::pair<double, std::string>;

std::vector<Stamped> stampedOf(const std::vector<Phrase>& phrases) {
  std::vector<Stamped> stamped;
  for (const Phrase& phrase : phrases) stamped.emplace_back(phrase.start, phrase.text);
  return stamped;
}

struct RepairCase {
  const char* name;
  std::vector<Phrase> phrases;
  std::vector<std::string> texts;  // of the phrases kept, in order
  Mended mended;
};

void PrintTo(const RepairCase& c, std::ostream* out) {
  *out << c.name;
}

class Repair : public testing::TestWithParam<RepairCase> {};

TEST_P(Repair, ChangesOnlyWhatNoPersonCouldHaveSaid) {
  const RepairedChunk repaired = repairTranscript(GetParam().phrases);
  EXPECT_EQ(textsOf(repaired.phrases), GetParam().texts);
  EXPECT_EQ(repaired.mended, GetParam().mended);
}

const std::string ha = "は";  // E3 81 AF

// Ordinary speech, at the pace people speak: exactly as the engine wrote it.
INSTANTIATE_TEST_SUITE_P(
    AsSaid, Repair,
    testing::Values(
        RepairCase{"an amount of money",
                   {said("予算は100000000円です。", 0, 200)},
                   {"予算は100000000円です。"},
                   {}},
        // A number is never a loop, whatever the time.
        RepairCase{"a number in no time",
                   {said("番号は11111111です。", 100, 100)},
                   {"番号は11111111です。"},
                   {}},
        RepairCase{"full-width digits",
                   {said("１１１１１１１１１１１１番", 0, 100)},
                   {"１１１１１１１１１１１１番"},
                   {}},
        RepairCase{"a tongue twister",
                   {said("すもももももももものうち", 0, 150)},
                   {"すもももももももものうち"},
                   {}},
        RepairCase{"four times over",
                   {said("はいはいはいはい", 0, 150), said("そうそうそうそう", 200, 350),
                    said("どうぞどうぞどうぞどうぞ", 400, 600), said("ダメダメダメダメ", 700, 850),
                    said("反対反対反対反対", 900, 1050),
                    said("ワッショイワッショイワッショイワッショイ", 1100, 1400),
                    said("ゴール！ゴール！ゴール！ゴール！", 1500, 1700)},
                   {"はいはいはいはい", "そうそうそうそう", "どうぞどうぞどうぞどうぞ",
                    "ダメダメダメダメ", "反対反対反対反対",
                    "ワッショイワッショイワッショイワッショイ", "ゴール！ゴール！ゴール！ゴール！"},
                   {}},
        RepairCase{"ten times is still said",
                   {said(repeated("はい", 10), 0, 500)},
                   {repeated("はい", 10)},
                   {}},
        RepairCase{"five answers in a line",
                   {said("はい、はい、はい、はい、はい。", 0, 300)},
                   {"はい、はい、はい、はい、はい。"},
                   {}},
        RepairCase{"laughter",
                   {said("草ｗｗｗｗｗｗｗｗ", 0, 100), said("あはははははははは", 200, 300)},
                   {"草ｗｗｗｗｗｗｗｗ", "あはははははははは"},
                   {}},
        // A run of one character goes only on evidence of time, however long.
        RepairCase{"a long laugh", {said(repeated("フ", 200), 0, 2900)}, {repeated("フ", 200)}, {}},
        RepairCase{"answers on their own lines",
                   lines("はい。", 4, 300, 50),
                   {"はい。", "はい。", "はい。", "はい。"},
                   {}},
        RepairCase{"laughter on its own lines",
                   lines("(笑)", 4, 200, 100),
                   {"(笑)", "(笑)", "(笑)", "(笑)"},
                   {}},
        RepairCase{"the same line in three windows, in no time",
                   {said("以上です。", 100, 100, 0), said("以上です。", 3100, 3100, 1),
                    said("以上です。", 6100, 6100, 2)},
                   {"以上です。", "以上です。", "以上です。"},
                   {}},
        // Twice in no time is still how people answer.
        RepairCase{"twice in no time", {said("はい、はい", 100, 100)}, {"はい、はい"}, {}}),
    caseName<RepairCase>);

// The loops users reported, and the bounds of the evidence: exactly at the bound is speech,
// just past it is not.
INSTANTIATE_TEST_SUITE_P(
    Mended, Repair,
    testing::Values(
        // whisper.cpp issue #2801.
        RepairCase{"a run in a segment of zero length",
                   {said(repeated("フ", 200), 100, 100)},
                   {"フ"},
                   {1, 0, 0}},
        // Whisper-WebUI issue #238, over a whole window.
        RepairCase{"a loop over a whole window",
                   {said("え、" + repeated("あ、", 40), 0, 3000)},
                   {"え、あ、"},
                   {1, 0, 0}},
        RepairCase{"more than ten times",
                   {said(repeated("はい", 11) + "。", 0, 3000)},
                   {"はい。"},
                   {1, 0, 0}},
        RepairCase{"at twenty characters a second",
                   {said(repeated("あ", 20) + "、。！", 0, 100)},
                   {repeated("あ", 20) + "、。！"},
                   {}},
        RepairCase{"past twenty characters a second",
                   {said(repeated("あ", 21), 0, 100)},
                   {"あ"},
                   {1, 0, 0}},
        RepairCase{"three times in no time", {said("はいはいはい", 100, 100)}, {"はい"}, {1, 0, 0}},
        RepairCase{"a tongue twister in no time",
                   {said("すもももももももものうち", 100, 100)},
                   {"すものうち"},
                   {1, 0, 0}},
        // Whisper-WebUI issue #238: one line in six 1-second segments in a row.
        RepairCase{
            "a line faster than speech, segment after segment",
            lines("今日は皆さんと一緒にこれからの街づくりについて考えたいと思います", 6, 100, 100),
            {"今日は皆さんと一緒にこれからの街づくりについて考えたいと思います"},
            {0, 5, 0}},
        RepairCase{"two lines of ten characters over one second",
                   lines("あいうえおかきくけこ", 2, 50, 50),
                   {"あいうえおかきくけこ", "あいうえおかきくけこ"},
                   {}},
        RepairCase{"over a little less",
                   lines("あいうえおかきくけこ", 2, 49, 49),
                   {"あいうえおかきくけこ"},
                   {0, 1, 0}},
        RepairCase{"a repeat in no time goes alone",
                   {said("次の議題です。", 100, 200), said("次の議題です。", 200, 200),
                    said("次の議題です。", 800, 900)},
                   {"次の議題です。", "次の議題です。"},
                   {0, 1, 0}}),
    caseName<RepairCase>);

// Each text becomes one line of the document as it is: valid UTF-8, no control character, no
// white space or newline at either end; a phrase left with no text goes. Nothing is counted as
// mended: no word was changed.
INSTANTIATE_TEST_SUITE_P(
    OneLineEach, Repair,
    testing::Values(
        RepairCase{"ideographic space and newline trimmed at both ends",
                   {said("\u3000今日は　良い 天気\n", 0, 300)},
                   {"今日は　良い 天気"},
                   {}},
        RepairCase{
            "the engine's leading space trimmed", {said(" 午後三時", 0, 300)}, {"午後三時"}, {}},
        RepairCase{"other separators and controls trimmed",
                   {said("\t\u2028\u2029\u0085\u00a0文\r\n\v\f", 0, 300)},
                   {"文"},
                   {}},
        RepairCase{"no text left",
                   {said("   ", 0, 300), said("\u3000\n\u3000\r\n", 300, 600), said("", 600, 900),
                    said("\x01\x1b", 900, 1200), said("終わり", 1200, 1500)},
                   {"終わり"},
                   {}},
        // A phrase cut inside a character keeps valid text: the stray bytes become U+FFFD.
        RepairCase{"broken UTF-8", {said("\xe4\xbb\x8a\xe6\x97", 0, 300)}, {"今\ufffd"}, {}},
        // Found by the fuzzer: a phrase is one line of the document, whatever bytes it holds.
        RepairCase{"controls inside become spaces",
                   {said(std::string("前\n後\0x\x1b[2J\xc2\x85末\x01", 19), 0, 300)},
                   {"前 後 x [2J 末"},
                   {}}),
    caseName<RepairCase>);

// Times no engine gives (a journal refuses them) still make no arithmetic overflow: the span
// from one end of int64 to the other is long enough for any text, and the reverse is none.
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
INSTANTIATE_TEST_SUITE_P(
    ExtremeTimes, Repair,
    testing::Values(RepairCase{"from the least time to the most",
                               {said("はいはいはい", kLeast, kMost)},
                               {"はいはいはい"},
                               {}},
                    RepairCase{"from the most time to the least",
                               {said("はいはいはい", kMost, kLeast)},
                               {"はい"},
                               {1, 0, 0}},
                    RepairCase{"a line repeated from the least time to the most",
                               {said("次です。", kLeast, 0), said("次です。", 0, kMost)},
                               {"次です。", "次です。"},
                               {}}),
    caseName<RepairCase>);

TEST(RepairSplitCharacters, WholeOnTheLineOfTheirFirstByteWithinAWindow) {
  const struct {
    const char* name;
    std::vector<Phrase> phrases;
    std::vector<Stamped> kept;
  } cases[] = {
      {"cut in two",
       {said("こんにち" + ha.substr(0, 2), 100, 200), said(ha.substr(2) + "。元気", 200, 300)},
       {{1, "こんにちは"}, {2, "。元気"}}},
      {"cut in three",
       {said("a" + ha.substr(0, 1), 0, 100), said(ha.substr(1, 1), 100, 200),
        said(ha.substr(2) + "b", 200, 300)},
       {{0, "aは"}, {2, "b"}}},
      {"not across windows: each piece is broken",
       {said("a" + ha.substr(0, 2), 0, 100, 0), said(ha.substr(2) + "b", 3000, 3100, 1)},
       {{0, "a\uFFFD"}, {30, "\uFFFDb"}}},
      {"bytes no position makes whole",
       {said("a\xFF", 0, 100), said("\x80"
                                    "b",
                                    100, 200)},
       {{0, "a\uFFFD"}, {1, "\uFFFDb"}}},
      {"white space and empty phrases",
       {said("  空白 \n", 0, 100), said(" ", 100, 200)},
       {{0, "空白"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RepairedChunk repaired = repairTranscript(c.phrases);
    EXPECT_EQ(stampedOf(repaired.phrases), c.kept);
    EXPECT_EQ(repaired.mended, Mended{});
  }
}

// Dropped only where the engine heard no speech, by its own threshold (0.6) or by detection.
TEST(RepairSignOffs, OnlyWhereNoSpeechWasHeard) {
  const auto signOff = [](int64_t t0, float noSpeech, bool detected) {
    Phrase phrase = said("ご視聴ありがとうございました。", t0, t0 + 200);
    phrase.noSpeech = noSpeech;
    phrase.detected = detected;
    return phrase;
  };
  Phrase words = said("本当に", 1000, 1100);
  words.noSpeech = 0.9f;
  const RepairedChunk repaired = repairTranscript(
      {signOff(100, 0.59f, true), signOff(400, 0.6f, true), signOff(700, 0.1f, false), words});
  EXPECT_EQ(textsOf(repaired.phrases),
            (std::vector<std::string>{"ご視聴ありがとうございました。", "本当に"}));
  EXPECT_EQ(repaired.mended, (Mended{0, 0, 2}));
}

TEST(IsInventedSignOff, OnlyWholeLinesOfTheList) {
  for (const char* text : {"ご視聴ありがとうございました", "ご視聴ありがとうございました。",
                           "「ご視聴ありがとうございました」", "Thanks for watching!",
                           "thank you for watching.", "次の動画でお会いしましょう！"}) {
    EXPECT_EQ(isInventedSignOff(text), std::string(text).find("「") == std::string::npos) << text;
  }
  for (const char* text : {"本日はご視聴ありがとうございました。では質問に移ります",
                           "ありがとうございました", "Thanks", "。"}) {
    EXPECT_FALSE(isInventedSignOff(text)) << text;
  }
}

}  // namespace
