#include "common/is_link.h"

#include <gtest/gtest.h>

using sorafumi::isLink;

TEST(IsLink, OnlyTheTwoPrefixesAsTyped) {
  const struct {
    const char* text;
    bool link;
  } cases[] = {
      {"http://example.com/a", true},
      {"https://x", true},
      {"https://", true},
      {"HTTPS://x", false},
      {"Http://x", false},
      {" https://x", false},
      {"ftp://x", false},
      {"talk.mp4", false},
      {"/tmp/http://x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLink(c.text), c.link) << c.text;
}
