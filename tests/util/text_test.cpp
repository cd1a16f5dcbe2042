#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/program.h"

using namespace sorafumi::util;

// Well-formed text is what decoding leaves as it is.
TEST(DecodeUtf8, ReplacesEachIllFormedSequenceOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"日本語 ok", "日本語 ok"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},  // overlong: each byte on its own
      {"\xE3\x81", fffd},         // truncated at the end: one replacement
      {"\xE3\x81"
       "a",
       fffd + "a"},                                     // truncated before ASCII
      {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate is not text
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // four-byte emoji stays
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(isUtf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

// What a character cut off by the end of the text lacks is what joins text split between the
// engine's segments; a sequence broken inside lacks nothing that could come.
TEST(Utf8At, ReadsOneCharacterAndWhatACutOneLacks) {
  const struct {
    std::string text;
    size_t at;
    Utf8Char read;
  } cases[] = {
      {"aは", 0, {U'a', 1, true, 0}},
      {"aは", 1, {U'は', 3, true, 0}},
      {"\xF0\x9F\x98\x80", 0, {0x1F600, 4, true, 0}},
      {"a\xE3\x81", 1, {0xFFFD, 2, false, 1}},
      {"\xE3", 0, {0xFFFD, 1, false, 2}},
      {"\xF0\x9F", 0, {0xFFFD, 2, false, 2}},
      {"\xE3\x81"
       "a",
       0,
       {0xFFFD, 2, false, 0}},
      {"\x81\xAF", 0, {0xFFFD, 1, false, 0}},
      {"\xE0\x80", 0, {0xFFFD, 1, false, 0}},  // overlong: the first byte alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Utf8Char read = utf8At(c.text, c.at);
    EXPECT_EQ(read.value, c.read.value);
    EXPECT_EQ(read.length, c.read.length);
    EXPECT_EQ(read.wellFormed, c.read.wellFormed);
    EXPECT_EQ(read.missing, c.read.missing);
  }
}

// Each length of encoding at both of its ends reads back as the one character it was.
TEST(AppendUtf8, WritesWhatUtf8AtReads) {
  const struct {
    char32_t value;
    size_t length;
  } cases[] = {{0, 1},     {0x7F, 1},   {0x80, 2},    {0x7FF, 2},
               {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.value));
    std::string text = "a";
    appendUtf8(text, c.value);
    ASSERT_EQ(text.size(), 1 + c.length);
    const Utf8Char read = utf8At(text, 1);
    EXPECT_TRUE(read.wellFormed);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.length, c.length);
  }
  std::string text;
  appendUtf8(text, U'は');
  EXPECT_EQ(text, "は");
}

TEST(Trim, WhitespaceAndNewlinesAtBothEndsOnly) {
  EXPECT_EQ(trimWhitespaceAndNewlines("\u3000 こんにちは\u3000世界\n\r\t"), "こんにちは\u3000世界");
  EXPECT_EQ(trimWhitespaceAndNewlines("\u2028\u2029\u0085\u00A0x\u000B\u000C"), "x");
  EXPECT_EQ(trimWhitespaceAndNewlines(" \u3000\n"), "");
  EXPECT_EQ(trimWhitespaceAndNewlines(""), "");
  EXPECT_EQ(trimWhitespaceAndNewlines("\xFF "), "\xFF");  // ill-formed bytes are kept
}

TEST(Trim, WhitespaceAloneKeepsNewlines) {
  EXPECT_EQ(trimWhitespace(" \t\u3000/path/x \t"), "/path/x");
  EXPECT_EQ(trimWhitespace("\n/p\n"), "\n/p\n");
  EXPECT_EQ(trimWhitespace(" \t "), "");
}

TEST(NonEmptyLines, DropsEmptyPiecesOnly) {
  EXPECT_EQ(nonEmptyLines("a\n\nb\n  \n"), (std::vector<std::string>{"a", "b", "  "}));
  EXPECT_TRUE(nonEmptyLines("").empty());
  EXPECT_TRUE(nonEmptyLines("\n\n").empty());
}

// The columns of the texts the live line shows, and of other scripts and symbols, as the C
// library counts them in a UTF-8 locale: each text fits its own width and not one column less.
TEST(FitToColumns, CountsColumnsAsTheCLibraryDoes) {
  for (const std::string text : {
           "  1/3 文字にしています 45%（経過 0:29:12・残り 約0:24:10）",
           "  ggml-large-v3-turbo-q8_0.bin 200.0 MB / 874.2 MB（22%）・2.0 MB/秒・残り 0:05:37",
           "  音声を保存しています（経過 0:00:42）",
           "▶ talk.mp4：音声を読み込んでいます",
           "✅ 保存しました ❌ 😀",
           "ｶﾀｶﾅ ＡＢＣ 한국어 中文 ㌔",
           "e\u0301 a\u3099",
           "plain ASCII, 123",
       }) {
    const size_t columns = terminalColumns(text);
    EXPECT_EQ(fitToColumns(text, columns), text);
    EXPECT_NE(fitToColumns(text, columns - 1), text);
  }
}

TEST(FitToColumns, CutsBetweenCharactersOnly) {
  const struct {
    const char* text;
    size_t columns;
    const char* fitted;
  } cases[] = {
      {"あいう", 5, "あい"}, {"あいう", 6, "あいう"},    {"aあ", 2, "a"},
      {"abc", 0, ""},        {"e\u0301x", 1, "e\u0301"}, {"\xff\xfe", 1, "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(fitToColumns(c.text, c.columns), c.fitted) << c.text;
}
