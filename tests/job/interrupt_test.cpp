// An interrupted run, with the real executable: the job's work folder must go and no document
// may appear, whatever the job was doing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "proc/child_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// Whether a "sorafumi-" work folder in `tmp` holds a file called `name`.
bool chunkBeingRecognised(const std::filesystem::path& tmp, const std::string& name) {
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(tmp, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    if (it->path().filename().string().starts_with("sorafumi-") &&
        std::filesystem::exists(it->path() / name, ignored))
      return true;
  }
  return false;
}

}  // namespace

TEST(Interrupt, SignalDuringAJobRemovesTheWorkFolderAndEndsWithItsStatus) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const auto tmp = dir / "tmp";
    const auto out = dir / "out";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(out);
    // Ten minutes of speech: far more than the random model gets through before the signal.
    const auto input = dir / "talk.wav";
    ASSERT_TRUE(run("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-stream_loop", "-1",
                                        "-i", fixturePath("speech_ja.wav").string(), "-t", "600",
                                        "-c:a", "pcm_s16le", input.string()})
                    .ok);

    std::vector<std::string> env = {
        "HOME=" + (dir / "home").string(), "TMPDIR=" + tmp.string(),
        "SORAFUMI_MODEL=" + fixturePath("test-random-q8_0.bin").string(), "SORAFUMI_VAD_MODEL=none",
        "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {SORAFUMI_BINARY, input.string(), "--out", out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto console = dir / "console.txt";
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SORAFUMI_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the first chunk is being recognised, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t done = 0;
    while (!chunkBeingRecognised(tmp, "c001.wav") && std::chrono::steady_clock::now() < deadline &&
           (done = waitpid(pid, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done != 0 || !chunkBeingRecognised(tmp, "c001.wav")) {
      if (done == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
      FAIL() << "the job never reached its first chunk:\n" << readFile(console);
    }
    kill(pid, signal);

    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the job did not end on the signal";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(namesIn(tmp), std::set<std::string>{}) << "work folder left behind";
    EXPECT_EQ(namesIn(out), std::set<std::string>{}) << "no document, no temporary file";
  }
}
