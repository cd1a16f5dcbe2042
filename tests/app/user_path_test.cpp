#include "app/user_path.h"

#include <gtest/gtest.h>

#include "common/locations.h"

TEST(UserPath, TildeForms) {
  EXPECT_EQ(expandTilde("~"), home().string());
  EXPECT_EQ(expandTilde("~/a/b"), (home() / "a/b").string());
  EXPECT_EQ(expandTilde("~root/x"), "/root/x");
  EXPECT_EQ(expandTilde("~no-such-user-here/x"), "~no-such-user-here/x");
  EXPECT_EQ(expandTilde("a/~/b"), "a/~/b");
}

TEST(UserPath, StandardisedIsAbsoluteWithoutDotsOrTrailingSlash) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(standardUserPath("a/./b/../c.mp4"), cwd / "a/c.mp4");
  EXPECT_EQ(standardUserPath("/x/y/"), "/x/y");
  EXPECT_EQ(standardUserPath("/"), "/");
  EXPECT_EQ(absoluteUserPath("o"), cwd / "o");
}
