// The safeguards against the engine's known failures, on phrases as the engine gives them. What
// the whole program does with them, through the engine, is in tests/job/scripted_engine_test.cpp.
#include "speech/engine_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::speech;

namespace {

TEST(KeepLoopsOnce, KeepsALoopOnceAndOrdinaryRepetitionAsItIs) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {"はいはいはいはい", "はい"},
      {"はい、はい", "はい、はい"},
      {"はいはいはい", "はいはいはい"},  // three times: how people answer
      {"そうですねそうですねそうですねそうですねそうですね。", "そうですね。"},
      {"フフフフフフフフフ", "フフフ"},  // pairs of one character, and the one left over
      {"えーと、ありがとうありがとうありがとうありがとう、本当に", "えーと、ありがとう、本当に"},
      {"あああ", "あああ"},
      {"abcabcabcabc!", "abc!"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keepLoopsOnce(c.text), c.kept) << c.text;
}

TEST(IsInventedSignOff, OnlyWholeLinesOfTheList) {
  for (const char* text : {"ご視聴ありがとうございました", "ご視聴ありがとうございました。",
                           "「ご視聴ありがとうございました」", "Thanks for watching!",
                           "thank you for watching.", "次の動画でお会いしましょう！"}) {
    EXPECT_EQ(isInventedSignOff(text), std::string(text).find("「") == std::string::npos) << text;
  }
  for (const char* text : {"本日はご視聴ありがとうございました。では質問に移ります",
                           "ありがとうございました", "Thanks"}) {
    EXPECT_FALSE(isInventedSignOff(text)) << text;
  }
}

std::vector<std::string> textsOf(const std::vector<Phrase>& phrases) {
  std::vector<std::string> texts;
  for (const Phrase& phrase : phrases) texts.push_back(phrase.text);
  return texts;
}

Phrase phrase(std::string text, int64_t window = 0, bool speech = true) {
  return Phrase{0, 0, std::move(text), window, speech};
}

TEST(MendEngineFailures, EachSafeguardOnPhrasesAsTheEngineGivesThem) {
  const std::string ha = "は";  // E3 81 AF
  const struct {
    const char* name;
    std::vector<Phrase> phrases;
    std::vector<std::string> texts;
    Mended mended;
  } cases[] = {
      {"a character cut in two comes out whole on the line of its first byte",
       {phrase("こんにち" + ha.substr(0, 2)), phrase(ha.substr(2) + "。元気")},
       {"こんにちは", "。元気"},
       {}},
      {"a character cut in three",
       {phrase("a" + ha.substr(0, 1)), phrase(ha.substr(1, 1)), phrase(ha.substr(2) + "b")},
       {"aは", "b"},
       {}},
      {"not across windows: each piece is broken",
       {phrase("a" + ha.substr(0, 2), 0), phrase(ha.substr(2) + "b", 1)},
       {"a\uFFFD", "\uFFFDb"},
       {}},
      {"bytes no position makes whole",
       {phrase("a\xFF"), phrase("\x80"
                                "b")},
       {"a\uFFFD", "\uFFFDb"},
       {}},
      {"a loop in a line is kept once",
       {phrase("はいはいはいはい"), phrase("はい、はい")},
       {"はい", "はい、はい"},
       {1, 0, 0}},
      {"a run of four same lines keeps its first",
       {phrase("同じ"), phrase("同じ"), phrase("同じ"), phrase("同じ"), phrase("次")},
       {"同じ", "次"},
       {0, 3, 0}},
      {"three same lines stay",
       {phrase("同じ"), phrase("同じ"), phrase("同じ")},
       {"同じ", "同じ", "同じ"},
       {}},
      {"a sign-off where the engine heard no speech goes; in speech it stays",
       {phrase("ご視聴ありがとうございました", 0, true),
        phrase("ご視聴ありがとうございました。", 1, false), phrase("本当に", 1, false)},
       {"ご視聴ありがとうございました", "本当に"},
       {0, 0, 1}},
      {"white space and empty phrases", {phrase("  空白 \n"), phrase(" ")}, {"空白"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Phrase> phrases = c.phrases;
    EXPECT_EQ(mendEngineFailures(phrases), c.mended);
    EXPECT_EQ(textsOf(phrases), c.texts);
  }
}

}  // namespace
