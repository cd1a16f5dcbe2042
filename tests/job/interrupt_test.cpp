// Interrupted runs, with the real executable: every way out leaves no work folder, no document
// and no child process, keeps the journal, and ends by the signal itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "proc/child_process.h"
#include "support/engine_gate.h"
#include "support/program.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Whether the run has measured its audio: it says so, then reads the first chunk's samples and
// recognises them.
bool recognising(const fs::path& console) {
  return readFile(console).find("  長さ ") != std::string::npos;
}

// `seconds` of speech; ten minutes are far more than the random model gets through before a
// signal.
fs::path tenMinutes(const fs::path& dir, int seconds = 600) {
  const fs::path input = dir / "talk.wav";
  const bool made =
      sorafumi::proc::run("/usr/bin/ffmpeg",
                          {"-nostdin", "-loglevel", "error", "-stream_loop", "-1", "-i",
                           fixturePath("speech_ja.wav").string(), "-t", std::to_string(seconds),
                           "-c:a", "pcm_s16le", input.string()})
          .ok;
  if (!made) throw std::runtime_error("ffmpeg failed");
  return input;
}

class Interrupt : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // SIGQUIT's default action dumps core; nothing of that belongs in the build folder.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    fs::create_directories(tmp);
    fs::create_directories(out);
  }

  std::map<std::string, std::string> env(const std::string& path = "/usr/bin:/bin") const {
    return {{"HOME", (dir / "home").string()},
            {"TMPDIR", tmp.string()},
            {"XDG_STATE_HOME", (dir / "state").string()},
            {"PATH", path},
            {"SORAFUMI_MODEL", fixturePath("test-random-q8_0.bin").string()},
            {"SORAFUMI_VAD_MODEL", "none"}};
  }

  void expectCleanEnding(BackgroundRun& job, int signal) {
    const auto ending = job.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(ending) << "the job did not end on the signal";
    EXPECT_EQ(ending->signal, signal);
    EXPECT_EQ(namesIn(tmp), std::set<std::string>{}) << "work folder left behind";
    EXPECT_EQ(namesIn(out), std::set<std::string>{}) << "no document, no temporary file";
    EXPECT_EQ(namesIn(dir / "state" / "sorafumi" / "jobs").size(), 1u) << "the journal stays";
  }

  TempDir dir;
  fs::path tmp = dir / "tmp";
  fs::path out = dir / "out";
};

}  // namespace

TEST_P(Interrupt, DuringRecognition) {
  const int signal = GetParam();
  const fs::path input = tenMinutes(dir.path());
  BackgroundRun job({input.string(), "--out", out.string()}, env(), dir / "console.txt");
  ASSERT_TRUE(
      job.waitUntil([&] { return recognising(dir / "console.txt"); }, std::chrono::seconds(60)))
      << "the job never reached its first chunk:\n"
      << readFile(dir / "console.txt");
  job.signal(signal);
  expectCleanEnding(job, signal);
}

// An interrupt after the first of two chunks says, as the run's last line, what is kept and how
// to go on; the same command then goes on at the second chunk. Before any chunk is done, it
// says nothing of the kind (DuringRecognition, InterruptedLoop).
TEST(InterruptNote, SaysWhatIsKeptAndHowToGoOn) {
  TempDir dir;
  const fs::path input = tenMinutes(dir.path(), 605);
  const std::map<std::string, std::string> env = {
      {"HOME", (dir / "home").string()},
      {"TMPDIR", dir.path().string()},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
      {"SORAFUMI_VAD_MODEL", "none"},
      {"SORAFUMI_WORKERS", "1"}};
  const fs::path out = dir / "out";
  {
    const EngineGate gate(dir / "gate");
    BackgroundRun job({input.string(), "--out", out.string()}, gate.environment(env, 2),
                      dir / "console.txt");
    ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(120))) << readFile(dir / "console.txt");
    job.signal(SIGINT);
    const auto ending = job.waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(ending && ending->signal == SIGINT) << readFile(dir / "console.txt");
  }
  const std::vector<std::string> console = linesOf(readFile(dir / "console.txt"));
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(
      console.back(),
      "  中断しました。文字にし終えた部分（1/2）は残してあります。同じコマンドをもう一度実行す"
      "ると、続きから始めます");
  const ProgramRun again = runSorafumi({input.string(), "--out", out.string()}, env);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("  前回の続きから始めます（1/2 済み）"), std::string::npos) << again.out;
}

// The converter is a stand-in that ignores SIGTERM and has started a process of its own: both
// are gone when the run has ended.
TEST_P(Interrupt, DuringConversionStopsTheConverterAndWhatItStarted) {
  const int signal = GetParam();
  const StandIn converter(dir / "stand-in");
  const fs::path pids = dir / "pids";
  StandIn::Answer stubborn;
  stubborn.shell =
      "trap '' TERM; sleep 600 & echo $$ $! > '" + pids.string() + "'; while :; do sleep 1; done\n";
  converter.answer(1, stubborn);
  converter.install("ffmpeg");
  writeFile(dir / "talk.mp3", "media");

  BackgroundRun job({(dir / "talk.mp3").string(), "--out", out.string()},
                    env((dir / "stand-in").string() + ":/usr/bin:/bin"), dir / "console.txt");
  ASSERT_TRUE(job.waitUntil([&] { return !readFile(pids).empty(); }, std::chrono::seconds(30)))
      << readFile(dir / "console.txt");
  job.signal(signal);
  expectCleanEnding(job, signal);
  int shell = 0, sleeper = 0;
  std::istringstream(readFile(pids)) >> shell >> sleeper;
  EXPECT_FALSE(processRunning(shell));
  EXPECT_FALSE(processRunning(sleeper));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

// Ctrl-C in a shell loop over many files stops the loop, not just the file in hand.
TEST(InterruptedLoop, StopsAtTheFirstInput) {
  TempDir dir;
  const fs::path input = tenMinutes(dir.path());
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  BackgroundRun loop("/bin/bash",
                     {"-c", "for f in \"$@\"; do \"$0\" \"$f\"; done; echo looped-on",
                      SORAFUMI_BINARY, input.string(), input.string()},
                     {{"HOME", (dir / "home").string()},
                      {"TMPDIR", tmp.string()},
                      {"SORAFUMI_MODEL", fixturePath("test-random-q8_0.bin").string()},
                      {"SORAFUMI_VAD_MODEL", "none"}},
                     dir / "console.txt", true);
  ASSERT_TRUE(
      loop.waitUntil([&] { return recognising(dir / "console.txt"); }, std::chrono::seconds(60)))
      << readFile(dir / "console.txt");
  loop.signalGroup(SIGINT);
  const auto ending = loop.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->signal, SIGINT);
  const std::string console = readFile(dir / "console.txt");
  EXPECT_EQ(console.find("looped-on"), std::string::npos) << console;
  EXPECT_EQ(linesOf(console).size(), 2u) << "only the first input began:\n" << console;
}

// Output into a pipe that closes early: the job goes on and writes its document.
TEST(ClosedOutput, TheJobStillWritesItsDocument) {
  TempDir dir;
  fs::copy_file(fixturePath("speech_ja.wav"), dir / "talk.wav");
  const sorafumi::proc::Result result = sorafumi::proc::capture(
      "/usr/bin/env", {"-i", "HOME=" + (dir / "home").string(), "TMPDIR=" + (dir / "tmp").string(),
                       "SORAFUMI_MODEL=" + fixturePath("test-fast-q8_0.bin").string(),
                       "SORAFUMI_VAD_MODEL=none", "PATH=/usr/bin:/bin", "/bin/sh", "-c",
                       "\"$0\" \"$@\" | head -n 1", SORAFUMI_BINARY, (dir / "talk.wav").string()});
  EXPECT_EQ(result.out, "▶ talk.wav：音声を読み込んでいます\n");
  EXPECT_TRUE(fs::exists(dir / "talk_文字起こし.md"));
}

// Output into a pipe that is full and never read: the run is stuck writing its first line,
// and an interrupt still cleans up and ends it by the signal.
TEST(StuckOutput, AnInterruptStillCleansUp) {
  TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  fs::copy_file(fixturePath("speech_ja.wav"), dir / "talk.wav");
  const fs::path pipe = dir / "console";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A reader that never reads, and a pipe filled to the brim before the run starts.
  const sorafumi::util::UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  {
    const sorafumi::util::UniqueFd filler(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(filler);
    const std::string block(4096, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
  }
  BackgroundRun job({(dir / "talk.wav").string(), "--out", (dir / "out").string()},
                    {{"HOME", (dir / "home").string()},
                     {"TMPDIR", tmp.string()},
                     {"XDG_STATE_HOME", (dir / "state").string()},
                     {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                     {"SORAFUMI_VAD_MODEL", "none"}},
                    pipe);
  // The work folder is made just before the first line is written.
  ASSERT_TRUE(job.waitUntil([&] { return !namesIn(tmp).empty(); }, std::chrono::seconds(60)));
  job.signal(SIGTERM);
  const auto ending = job.waitFor(std::chrono::seconds(30));
  ASSERT_TRUE(ending) << "the interrupt waits for the stuck write";
  EXPECT_EQ(ending->signal, SIGTERM);
  EXPECT_EQ(namesIn(tmp), std::set<std::string>{}) << "work folder left behind";
}
