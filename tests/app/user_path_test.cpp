#include "app/user_path.h"

#include <gtest/gtest.h>

using namespace sorafumi::app;

namespace {
const std::filesystem::path home = "/home/someone";
}

TEST(UserPath, TildeForms) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(standardUserPath("~", home), home);
  EXPECT_EQ(standardUserPath("~/a/b", home), home / "a/b");
  EXPECT_EQ(standardUserPath("~root/x", home), "/root/x");
  EXPECT_EQ(standardUserPath("~no-such-user-here/x", home), cwd / "~no-such-user-here/x");
  EXPECT_EQ(standardUserPath("a/~/b", home), cwd / "a/~/b");
}

TEST(UserPath, StandardisedIsAbsoluteWithoutDotsOrTrailingSlash) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(standardUserPath("a/./b/../c.mp4", home), cwd / "a/c.mp4");
  EXPECT_EQ(standardUserPath("/x/y/", home), "/x/y");
  EXPECT_EQ(standardUserPath("/", home), "/");
  EXPECT_EQ(standardUserPath("o", home), cwd / "o");
}
