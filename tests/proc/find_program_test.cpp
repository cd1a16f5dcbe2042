/*
 * Searches a temporary PATH in which a plain file comes before an executable of the same name.
 */
#include "proc/find_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

TEST(FindProgram, FirstExecutableOnPathMadeAbsoluteElseFallback) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  writeFile(dir / "a" / "tool", "not executable");
  writeFile(dir / "b" / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  // PATH is shared by the whole process, so it is put back afterwards.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", ((dir / "a").string() + "::" + (dir / "b").string()).c_str(), 1);
  // The search must also get past the empty entry between the two folders.
  EXPECT_EQ(findProgram("tool", "/fallback"), (dir / "b" / "tool").string());
  EXPECT_EQ(findProgram("absent-tool", "/fallback"), "/fallback");
  ::setenv("PATH", saved.c_str(), 1);
}
