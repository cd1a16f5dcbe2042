#include "common/say.h"

#include <gtest/gtest.h>

#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every control character reaches the console as an escape, C1's (two bytes of UTF-8) included,
// so that no name can break a line or steer the terminal; each ill-formed sequence is one
// U+FFFD, as in a document's heading; everything else goes out as it came.
TEST(Say, ShowsControlCharactersEscapedAndIllFormedBytesReplaced) {
  const struct {
    std::string line, shown;
  } cases[] = {
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"\xc2\x85 \xc2\x80\xc2\x9f", "\\u0085 \\u0080\\u009f"},
      {"\xc2\xa0文字", "\xc2\xa0文字"},  // no-break space: not a control
      {"\xc2 \xff\xe3\x81", "\uFFFD \uFFFD\uFFFD"},
      // A surrogate, an overlong form, and a character cut short before a well-formed one.
      {"\xed\xa0\x80\xc0\xaf\xe6\x96\x87\xe3\x81字", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD文\uFFFD字"},
      {"\xff\n", "\uFFFD\\n"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    sorafumi::say(c.line);
    EXPECT_EQ(GetCapturedStdout(), c.shown + "\n") << c.shown;
  }
}
