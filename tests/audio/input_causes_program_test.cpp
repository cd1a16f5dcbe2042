// Inputs that exist but cannot be made into audio, handed to the executable as an ordinary
// user would: each gets the line that names its own cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "proc/child_process.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

TEST(InputCauses, EachInputThatCannotBeReadIsReportedWithItsCause) {
  // Permissions do not bind root: run the program as "nobody" then.
  std::vector<std::string> launcher;
  if (::geteuid() == 0) {
    if (!fs::exists(kSetpriv)) GTEST_SKIP() << "running as root without setpriv";
    // "nobody" must reach the program and the fixtures: a checkout below a private folder
    // (mktemp -d makes it 0700) keeps it out.
    for (fs::path place : {fs::path(SORAFUMI_BINARY), fixturePath("speech_ja.wav")}) {
      for (; place.has_relative_path(); place = place.parent_path()) {
        if (fs::is_directory(place) &&
            (fs::status(place).permissions() & fs::perms::others_exec) == fs::perms::none)
          GTEST_SKIP() << place << " is closed to other users";
      }
    }
    launcher = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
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
