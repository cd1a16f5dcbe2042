// Inputs that exist but cannot be made into audio, handed to the executable as an ordinary
// user would: each gets the line that names its own cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "proc/child_process.h"
#include "support/other_user.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

TEST(InputCauses, EachInputThatCannotBeReadIsReportedWithItsCause) {
  std::string whyNot;
  const std::vector<std::string> launcher = otherUserLauncher(whyNot);
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  TempDir dir;
  for (const char* folder : {"home", "tmp", "in", "in/locked"})
    fs::create_directories(dir / folder);

  const fs::path unreadable = dir / "in" / "secret.wav";
  fs::copy_file(fixturePath("speech_ja.wav"), unreadable);
  fs::permissions(unreadable, fs::perms::none);
  const fs::path locked = dir / "in" / "locked" / "talk.wav";
  fs::copy_file(fixturePath("speech_ja.wav"), locked);
  const fs::path folder = dir / "in" / "folder.mp4";
  fs::create_directory(folder);
  const fs::path silentFilm = dir / "in" / "silent-film.mkv";
  const auto made =
      sorafumi::proc::run("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=64x48:rate=5:duration=1", "-c:v",
                                              "mpeg4", silentFilm.string()});
  ASSERT_TRUE(made.ok) << made.err;
  const fs::path notes = dir / "in" / "notes.mp4";
  writeFile(notes, "not media\n");

  // Everything but the cases themselves is open to the other user.
  fs::permissions(dir.path(), fs::perms(0755));
  for (const char* open : {"home", "tmp", "in"}) fs::permissions(dir / open, fs::perms(0777));
  fs::permissions(dir / "in" / "locked", fs::perms(0600));

  const ProgramRun run = runSorafumi(
      {unreadable.string(), locked.string(), folder.string(), silentFilm.string(), notes.string()},
      {{"HOME", (dir / "home").string()},
       {"TMPDIR", (dir / "tmp").string()},
       {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
       {"SORAFUMI_VAD_MODEL", "none"}},
      launcher);

  const auto failed = [](const fs::path& input, const std::string& cause) {
    return std::vector<std::string>{"▶ " + input.filename().string() + "：音声を読み込んでいます",
                                    "❌ " + input.string() + "：" + cause};
  };
  std::vector<std::string> expected;
  for (const auto& lines :
       {failed(unreadable, "ファイルを開けませんでした（読む許可がありません）"),
        failed(locked, "ファイルを開けませんでした（途中のフォルダに入る許可がありません）"),
        failed(folder, "ファイルではなくフォルダです"),
        failed(silentFilm,
               "音声が入っていないファイルです（映像だけの動画などは文字にできません）"),
        failed(notes,
               "音声を取り出せませんでした（この形式は読めないようです。m4a や mp4 "
               "で書き出し直してください）")})
    expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(run.console, expected);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
}

}  // namespace

namespace {

// A conversion that runs out of room says where and what to do, not that the recording cannot
// be read: the user would otherwise export a good recording again in vain.
TEST(InputCauses, AConversionOutOfRoomNamesTheRoom) {
  TempDir dir;
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(5.0) + silence(55.0));  // a minute: some 1.9 MB once converted
  const fs::path small = dir / "small-tmp";
  const TmpfsMount smallDisk(small, "512k");
  const std::string prefix = "❌ " + input.string() + "：音声を取り出せませんでした（";
  const struct {
    const char* name;
    fs::path tmp;
    std::vector<std::string> launcher;
    std::string line;
  } cases[] = {
      {"a temporary folder too small",
       small,
       {},
       prefix + "作業用の一時フォルダ " + small.string() +
           " に空きがありません。空きを作るか、TMPDIR で別の場所を指定してください）"},
      {"a file-size limit",
       dir / "tmp",
       {"/usr/bin/prlimit", "--fsize=200000", "--"},
       prefix + "ファイルの大きさの上限（ulimit -f）に達しました。上限を上げてから、もう一度実行"
                "してください）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tmp == small && !smallDisk.mounted()) {
      std::cout << "skipped: cannot mount a small file system here (needs root)\n";
      continue;
    }
    const ProgramRun run =
        runSorafumi({input.string(), "--out", (dir / "out").string()},
                    {{"HOME", (dir / "home").string()},
                     {"TMPDIR", c.tmp.string()},
                     {"XDG_STATE_HOME", (dir / "state").string()},
                     {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                     {"SORAFUMI_VAD_MODEL", "none"}},
                    c.launcher);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              (std::vector<std::string>{"▶ talk.wav：音声を読み込んでいます", c.line}));
    EXPECT_EQ(namesIn(c.tmp), std::set<std::string>{});
  }
}

}  // namespace
