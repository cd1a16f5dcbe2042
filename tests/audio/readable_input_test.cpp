// Causes that hold for every user; those that depend on permissions are checked through the
// executable run as an ordinary user (input_causes_program_test.cpp).
#include "audio/readable_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/failure.h"
#include "support/temp_dir.h"

using sorafumi::Failure;
using sorafumi::audio::requireReadable;

namespace {

std::string causeFor(const std::filesystem::path& input) {
  try {
    requireReadable(input);
    return "";
  } catch (const Failure& failure) {
    return failure.message();
  }
}

TEST(RequireReadable, NamesTheCause) {
  TempDir dir;
  writeFile(dir / "talk.wav", "RIFF");
  writeFile(dir / "empty.wav", "");
  std::filesystem::create_directory(dir / "folder.mp4");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  writeFile(dir / "file", "");

  EXPECT_EQ(causeFor(dir / "talk.wav"), "");
  EXPECT_EQ(causeFor(dir / "empty.wav"), "空のファイルです（中身がありません）");
  // Judged without opening: a pipe without a writer would otherwise block the open.
  EXPECT_EQ(causeFor(dir / "pipe.wav"),
            "通常のファイルではありません（パイプやデバイスは読めません）");
  EXPECT_EQ(causeFor("/dev/null"), "通常のファイルではありません（パイプやデバイスは読めません）");
  EXPECT_EQ(causeFor(dir / "folder.mp4"), "ファイルではなくフォルダです");
  EXPECT_EQ(causeFor(dir / "missing.wav"), "ファイルを開けませんでした（見つかりません）");
  EXPECT_EQ(causeFor(dir / "file" / "talk.wav"),
            "ファイルを開けませんでした（途中にフォルダではないものがあります）");
}

}  // namespace
