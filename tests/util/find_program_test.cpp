#include "util/find_program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

using sorafumi::util::findProgram;

TEST(FindProgram, FirstExecutableOnPathMadeAbsoluteElseFallback) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  writeFile(dir / "a" / "tool", "not executable");
  writeFile(dir / "b" / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(findProgram("tool", path, "/fallback"), (dir / "b" / "tool").string());
  EXPECT_EQ(findProgram("absent-tool", path, "/fallback"), "/fallback");
}
