#include "util/file_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"
#include "util/file_identity.h"

namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Sets the modification time of `file` to `age` ago (in the future when negative).
void modifiedAgo(const std::filesystem::path& file, std::chrono::seconds age) {
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// A remembered digest is the file's until the file changes in any way: rewritten in place with
// its size and modification time kept, it is read again.
TEST(RememberedSha256, ARememberedDigestHoldsUntilTheFileChanges) {
  TempDir dir;
  const auto file = dir / "model.bin";
  const auto digests = dir / "digests";
  writeFile(file, "abc");
  modifiedAgo(file, std::chrono::hours(1));
  EXPECT_EQ(sorafumi::util::rememberedSha256(file, digests), kAbc);
  EXPECT_EQ(sorafumi::util::recallFact(digests, file), kAbc);
  // What is remembered is what is given: a fact standing in for the digest shows that the file
  // is not read while it stays the same.
  sorafumi::util::rememberFact(digests, file, *sorafumi::util::identityOf(file),
                               sorafumi::util::fileClockNow(), "remembered");
  EXPECT_EQ(sorafumi::util::rememberedSha256(file, digests), "remembered");

  const auto written = std::filesystem::last_write_time(file);
  writeFile(file, "abd");
  std::filesystem::last_write_time(file, written);
  EXPECT_EQ(sorafumi::util::rememberedSha256(file, digests),
            "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9");
  EXPECT_THROW(sorafumi::util::rememberedSha256(dir / "missing.bin", digests), std::system_error);
}

// A digest is remembered only where the file's times prove that nothing changed it after it was
// read: a file modified less than the file system's time resolution (2 seconds) before could be
// rewritten within the same tick of its clock, or the same second of exFAT, and keep every time
// it has. Such a file is read again by the next run.
TEST(RememberedSha256, ADigestTakenSoonAfterAChangeIsNotRemembered) {
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool remembered;
  } cases[] = {
      {"modified an hour before", std::chrono::hours(1), true},
      {"modified three seconds before", std::chrono::seconds(3), true},
      {"modified a second before", std::chrono::seconds(1), false},
      {"modified just now", std::chrono::seconds(0), false},
      {"modified in the future", -std::chrono::hours(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "model.bin";
    writeFile(file, "abc");
    modifiedAgo(file, c.age);
    EXPECT_EQ(sorafumi::util::rememberedSha256(file, dir / "digests"), kAbc);
    EXPECT_EQ(sorafumi::util::recallFact(dir / "digests", file).has_value(), c.remembered);
  }
}

}  // namespace
