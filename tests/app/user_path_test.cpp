#include "app/user_path.h"

#include <gtest/gtest.h>

using namespace sorafumi::app;

namespace {
const std::filesystem::path home = "/home/someone";
}

TEST(UserPath, TildeForms) {
  EXPECT_EQ(expandTilde("~", home), home.string());
  EXPECT_EQ(expandTilde("~/a/b", home), (home / "a/b").string());
  EXPECT_EQ(expandTilde("~root/x", home), "/root/x");
  EXPECT_EQ(expandTilde("~no-such-user-here/x", home), "~no-such-user-here/x");
  EXPECT_EQ(expandTilde("a/~/b", home), "a/~/b");
}

TEST(UserPath, StandardisedIsAbsoluteWithoutDotsOrTrailingSlash) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(standardUserPath("a/./b/../c.mp4", home), cwd / "a/c.mp4");
  EXPECT_EQ(standardUserPath("/x/y/", home), "/x/y");
  EXPECT_EQ(standardUserPath("/", home), "/");
  EXPECT_EQ(absoluteUserPath("o", home), cwd / "o");
}
