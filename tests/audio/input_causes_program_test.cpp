// Inputs that exist but cannot be made into audio, handed to the executable as an ordinary
// user would: each gets the line that names its own cause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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

  // What cannot be read is said before anything is loaded; what is read but holds no speech
  // is found by its job.
  const auto refused = [](const fs::path& input, const std::string& cause) {
    return std::vector<std::string>{"❌ " + input.string() + "：" + cause};
  };
  const auto failed = [](const fs::path& input, const std::string& cause) {
    return std::vector<std::string>{"▶ " + input.filename().string() + "：音声を読み込んでいます",
                                    "❌ " + input.string() + "：" + cause};
  };
  std::vector<std::string> expected;
  for (const auto& lines :
       {refused(unreadable, "ファイルを開けませんでした（読む許可がありません）"),
        refused(locked, "ファイルを開けませんでした（途中のフォルダに入る許可がありません）"),
        refused(folder, "ファイルではなくフォルダです"),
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

namespace {

std::map<std::string, std::string> environmentIn(const fs::path& dir) {
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
          {"SORAFUMI_VAD_MODEL", "none"}};
}

std::vector<std::string> failedLines(const std::string& typed, const std::string& name,
                                     const std::string& cause) {
  return {"▶ " + name + "：音声を読み込んでいます", "❌ " + typed + "：" + cause};
}

// Said before anything is loaded for the run, without a job begun for it.
std::vector<std::string> refusedLines(const std::string& typed, const std::string& cause) {
  return {"❌ " + typed + "：" + cause};
}

// Pipes, devices and empty files are no recordings: each is named as such without being opened,
// so that the program neither hangs on a pipe nor takes bytes from it, and a program writing
// into the pipe is not disturbed.
TEST(InputCauses, WhatIsNoRecordingFileIsNamedWithoutTouchingIt) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  const fs::path fifo = dir / "f.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path empty = dir / "empty.wav";
  writeFile(empty, "");
  // A writer waiting for a reader, as `cat talk.mp3 > f.mp3` would.
  BackgroundRun writer("/bin/sh", {"-c", "printf 'the audio' > \"$0\"", fifo.string()}, {},
                       dir / "writer.txt", false);
  // Standard input from a pipe, as `cat talk.wav | sorafumi /dev/stdin` gives it.
  BackgroundRun run("/bin/sh",
                    {"-c", "printf 'RIFF' | \"$0\" /dev/stdin \"$@\"", SORAFUMI_BINARY,
                     fifo.string(), "/dev/null", empty.string()},
                    environmentIn(dir.path()), dir / "console.txt", false);
  const auto ending = run.waitFor(std::chrono::seconds(60));
  const std::string console = readFile(dir / "console.txt");
  ASSERT_TRUE(ending) << "the program hangs: " << console;
  EXPECT_EQ(ending->status, 1);
  const std::string notAFile = "通常のファイルではありません（パイプやデバイスは読めません）";
  std::vector<std::string> expected;
  for (const auto& lines :
       {refusedLines("/dev/stdin", notAFile), refusedLines(fifo.string(), notAFile),
        refusedLines("/dev/null", notAFile),
        refusedLines(empty.string(), "空のファイルです（中身がありません）")})
    expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(linesOf(console), expected);

  // The writer still waits for its reader, and hands all of its bytes to it.
  EXPECT_FALSE(writer.waitFor(std::chrono::milliseconds(0)));
  EXPECT_EQ(readFile(fifo), "the audio");
  const auto wrote = writer.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->signal, 0);
  EXPECT_EQ(wrote->status, 0);
}

// Without the converter, the run says so and how to install it, not that the recording cannot
// be read. The converter is hidden in a mount namespace of the run's own, where /usr/bin holds
// nothing but the env that starts the program (which itself lies elsewhere).
TEST(InputCauses, AMissingConverterIsNamed) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "hiding /usr/bin needs root and unshare";
  TempDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "bin");
  fs::copy_file("/usr/bin/env", dir / "bin" / "env");
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(2.0));
  std::map<std::string, std::string> env = environmentIn(dir.path());
  env["PATH"] = (dir / "bin").string();
  const ProgramRun run =
      runSorafumi({input.string()}, env,
                  {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind \"$0\" /usr/bin && exec \"$@\"", (dir / "bin").string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(
      run.console,
      failedLines(input.string(), "talk.wav",
                  "音声を変換する ffmpeg を起動できませんでした（/usr/bin/ffmpeg：見つかりませ"
                  "ん）。ffmpeg を入れてから、もう一度実行してください（Debian "
                  "や Ubuntu なら sudo apt install ffmpeg）"));
  EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
}

// Made with ffmpeg into `file`, or the test stops.
void makeMedia(const fs::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(file.string());
  const auto made = sorafumi::proc::run("/usr/bin/ffmpeg", all);
  ASSERT_TRUE(made.ok) << made.err;
}

// A file redirected to the program is read as that file, and its document goes beside it.
TEST(RedirectedInput, IsTheFileItNames) {
  TempDir dir;
  for (const char* folder : {"home", "tmp", "in"}) fs::create_directories(dir / folder);
  const fs::path input = dir / "in" / "talk.wav";
  writeWav(input, speech(2.0));
  const fs::path document = dir / "in" / "talk_文字起こし.md";
  for (const auto& [typed, redirect] : {std::pair{"/dev/stdin", "<"}, std::pair{"/dev/fd/3", "3<"},
                                        std::pair{"/proc/self/fd/3", "3<"}}) {
    SCOPED_TRACE(typed);
    fs::remove(document);
    const ProgramRun run = runSorafumi(
        {typed}, environmentIn(dir.path()),
        {"/bin/sh", "-c", std::string("exec \"$@\" ") + redirect + " \"$0\"", input.string()});
    EXPECT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.console.empty());
    EXPECT_EQ(run.console.front(), "▶ talk.wav：音声を読み込んでいます");
    EXPECT_TRUE(run.console.back().starts_with("✅ 保存しました：" + document.string())) << run.out;
    EXPECT_TRUE(fs::exists(document));
  }
}

// Timestamps that jump by a day fail the input with one line, at the cost of its own few
// seconds: no day of audio is written.
TEST(InputCauses, TimesThatJumpByADayAreNamed) {
  TempDir dir;
  for (const char* folder : {"home", "tmp"}) fs::create_directories(dir / folder);
  const fs::path input = dir / "jump.mkv";
  makeMedia(input, {"-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=16000", "-af",
                    "asetpts=PTS+if(gt(N\\,32000)\\,86400/TB\\,0)", "-c:a", "flac"});
  const ProgramRun run = runSorafumi({input.string()}, environmentIn(dir.path()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.console,
      failedLines(input.string(), "jump.mkv",
                  "音声を取り出せませんでした（録音の時刻が途中で 24:00:00 "
                  "も飛んでいます。その間を無音で埋めると中身よりずっと長い音声になるため、"
                  "文字にしません。時刻の壊れていないファイルで、もう一度実行してください）"));
  EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
}

// A video whose container claims a length its sound is far from: the length shown, in the
// console and the document, is the sound's.
TEST(InputCauses, AClaimedLengthFarFromTheSoundIsNotShown) {
  TempDir dir;
  for (const char* folder : {"home", "tmp"}) fs::create_directories(dir / folder);
  const fs::path input = dir / "clip.mkv";
  makeMedia(input,
            {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=3", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=3:sample_rate=16000", "-c:v", "mpeg4", "-c:a", "flac"});
  // The segment's Duration (ID 0x4489, an 8-byte float in milliseconds) made 1e15.
  std::string bytes = readFile(input);
  const size_t at = bytes.find("\x44\x89\x88");
  ASSERT_NE(at, std::string::npos);
  const double claimed = 1e15;
  uint64_t bits = 0;
  std::memcpy(&bits, &claimed, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
  writeFile(input, bytes);
  const auto probed = sorafumi::proc::capture(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", "format=duration", "-of", "flat", input.string()});
  ASSERT_EQ(probed.out, "format.duration=\"1000000000000.000000\"\n");

  const ProgramRun run = runSorafumi({input.string()}, environmentIn(dir.path()));
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_GE(run.console.size(), 2u);
  EXPECT_EQ(run.console[1], "  長さ 0:00:03（1個に分けて文字にします）");
  const std::string document = readFile(dir / "clip_文字起こし.md");
  EXPECT_NE(document.find("0:00:03"), std::string::npos) << document;
  EXPECT_EQ(document.find("277777777"), std::string::npos) << document;
}

// A stream probe that never ends is stopped at its limit and named; the program goes no further
// with the input.
TEST(InputCauses, AProbeThatHangsIsStoppedAndNamed) {
  TempDir dir;
  for (const char* folder : {"home", "tmp", "bin"}) fs::create_directories(dir / folder);
  fs::create_symlink("/usr/bin/ffmpeg", dir / "bin" / "ffmpeg");
  writeFile(dir / "bin" / "ffprobe", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(dir / "bin" / "ffprobe", fs::perms(0755));
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(1.0));
  std::map<std::string, std::string> env = environmentIn(dir.path());
  env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
  const ProgramRun run = runSorafumi({input.string()}, env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console,
            failedLines(input.string(), "talk.wav",
                        "音声を取り出せませんでした（ffprobe がファイルの中身を 60 "
                        "秒たっても調べ終えないため、止めました。メモリの上限（ulimit "
                        "-v）が小さすぎるか、ファイルの置き場所が応答していないのかもしれません。"
                        "ファイルが壊れているとは限りません）"));
}

}  // namespace
