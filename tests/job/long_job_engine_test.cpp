// Whole jobs of three chunks through the executable with a generated model: an interrupted job
// resumed, and chunks recognised side by side. The time goes into the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

// 25 minutes, three chunks: little speech in the first two, five minutes of it in the third,
// so that the third chunk takes the engine a while and the first two pass quickly.
fs::path threeChunks(const fs::path& dir) {
  const std::vector<int16_t> phrase = speech(10.0);
  std::vector<int16_t> third;
  while (third.size() < static_cast<size_t>(300 * kClipRate)) third = third + phrase;
  third.resize(300 * kClipRate);
  const fs::path input = dir / "lecture.wav";
  writeWav(input, phrase + silence(590) + phrase + silence(590) + third);
  return input;
}

std::map<std::string, std::string> environmentIn(const fs::path& dir, const std::string& workers) {
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
          {"SORAFUMI_VAD_MODEL", fixturePath("test-vad.bin").string()},
          {"SORAFUMI_WORKERS", workers}};
}

// The console without the seconds of the completion line, which differ from run to run.
std::vector<std::string> withoutSeconds(std::vector<std::string> console) {
  static const std::regex seconds("行・[0-9]+秒）$");
  for (std::string& line : console) line = std::regex_replace(line, seconds, "行・N秒）");
  return console;
}

// Runs the program and kills it outright (SIGKILL) once the lecture's second chunk is done,
// while the third, long one is being recognised.
void killAfterTheSecondChunk(const std::vector<std::string>& command,
                             const std::map<std::string, std::string>& env,
                             const fs::path& console) {
  BackgroundRun first(command, env, console);
  ASSERT_TRUE(
      first.waitUntil([&] { return readFile(console).find("2/3 済み") != std::string::npos; },
                      std::chrono::seconds(120)))
      << readFile(console);
  first.signal(SIGKILL);
  const auto ending = first.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ending);
  ASSERT_EQ(ending->signal, SIGKILL) << "the third chunk was done before the kill";
}

class LongJob : public testing::Test {
 protected:
  void SetUp() override {
    input = threeChunks(dir.path());
    const ProgramRun reference = runSorafumi({input.string(), "--out", (dir / "one").string()},
                                             environmentIn(dir / "one-worker", "1"));
    ASSERT_EQ(reference.status, 0) << reference.out;
    console = withoutSeconds(reference.console);
    document = readFile(dir / "one" / "lecture_文字起こし.md");
    ASSERT_EQ(console.size(), 6u) << reference.out;
  }

  TempDir dir;
  fs::path input;
  std::vector<std::string> console;  // of an uninterrupted run with one worker
  std::string document;
};

}  // namespace

TEST_F(LongJob, TwoWorkersWriteWhatOneWrites) {
  const ProgramRun two = runSorafumi({input.string(), "--out", (dir / "two").string()},
                                     environmentIn(dir / "two-workers", "2"));
  EXPECT_EQ(two.status, 0);
  std::vector<std::string> expected = console;
  expected.back() = std::regex_replace(expected.back(), std::regex("/one/"), "/two/");
  EXPECT_EQ(withoutSeconds(two.console), expected);
  EXPECT_EQ(readFile(dir / "two" / "lecture_文字起こし.md"), document);
}

// Killed outright after the second chunk, the job goes on with the third alone.
TEST_F(LongJob, KilledRunResumesAtTheChunkItHadNotFinished) {
  const auto env = environmentIn(dir / "killed", "1");
  const fs::path out = dir / "killed-out";
  ASSERT_NO_FATAL_FAILURE(
      killAfterTheSecondChunk({input.string(), "--out", out.string()}, env, dir / "first.txt"));
  EXPECT_FALSE(fs::exists(out / "lecture_文字起こし.md"));

  const ProgramRun resumed = runSorafumi({input.string(), "--out", out.string()}, env);
  EXPECT_EQ(resumed.status, 0);
  ASSERT_EQ(resumed.console.size(), 5u) << resumed.out;
  EXPECT_EQ(resumed.console[0], console[0]);
  EXPECT_EQ(resumed.console[1], console[1]);
  EXPECT_EQ(resumed.console[2], "  前回の続きから始めます（2/3 済み）");
  EXPECT_EQ(resumed.console[3], console[4]);
  EXPECT_EQ(readFile(out / "lecture_文字起こし.md"), document);
  // The killed run's work folder is swept away by the next run; the journal stays, finished,
  // for the same command run again.
  EXPECT_EQ(namesIn(dir / "killed" / "state" / "sorafumi" / "jobs").size(), 1u);
}

// The same command run again after an interruption in its second input: the first input's
// document is written from its journal without recognising anything, and of the second, only
// what still matches its journal is reused. Between the runs, a second of the lecture's second
// chunk was overwritten (a name bleeped): the file keeps its size and its first and last MiB,
// so the journal is found, but that chunk is recognised again. (The generated model writes no
// lines; the job's own tests check the lines of an edited chunk.)
TEST_F(LongJob, ARerunReusesFinishedInputsAndOnlyChunksWhoseAudioMatches) {
  const fs::path intro = dir / "intro.wav";
  writeWav(intro, speech(5.0));
  const auto env = environmentIn(dir / "rerun", "1");
  const fs::path out = dir / "rerun-out";
  const std::vector<std::string> command = {intro.string(), input.string(), "--out", out.string()};
  ASSERT_NO_FATAL_FAILURE(killAfterTheSecondChunk(command, env, dir / "first.txt"));
  ASSERT_TRUE(fs::exists(out / "intro_文字起こし.md"));
  const std::string introDocument = readFile(out / "intro_文字起こし.md");
  fs::remove(out / "intro_文字起こし.md");
  {
    std::fstream wav(input, std::ios::binary | std::ios::in | std::ios::out);
    wav.seekp(44 + 2 * 700 * kClipRate);  // 0:11:40
    const std::vector<int16_t> beep(kClipRate, 3000);
    wav.write(reinterpret_cast<const char*>(beep.data()),
              static_cast<std::streamsize>(beep.size() * 2));
    ASSERT_TRUE(wav.good());
  }

  const ProgramRun rerun = runSorafumi(command, env);
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  ASSERT_EQ(rerun.console.size(), 10u) << rerun.out;
  EXPECT_EQ(rerun.console[0], "▶ intro.wav：音声を読み込んでいます");
  EXPECT_EQ(rerun.console[2], "  前回文字にした結果を使います（1/1 済み）");
  EXPECT_TRUE(rerun.console[3].starts_with("✅ 保存しました：")) << rerun.console[3];
  EXPECT_EQ(readFile(out / "intro_文字起こし.md"), introDocument);
  EXPECT_EQ(rerun.console[4], console[0]);
  EXPECT_EQ(rerun.console[5], console[1]);
  EXPECT_EQ(rerun.console[6], "  前回の続きから始めます（1/3 済み）");
  EXPECT_EQ(rerun.console[7], console[3]);
  EXPECT_EQ(rerun.console[8], console[4]);
  EXPECT_EQ(readFile(out / "lecture_文字起こし.md"), document);
}
