// An interrupted run, with the real executable: the job's work folder must go and no document
// may appear, whatever the job was doing.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "proc/child_process.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace {

// Whether a "sorafumi-" work folder in `tmp` holds a file called `name`.
bool chunkBeingRecognised(const std::filesystem::path& tmp, const std::string& name) {
  for (const std::string& folder : namesIn(tmp)) {
    std::error_code ignored;
    if (folder.starts_with("sorafumi-") && std::filesystem::exists(tmp / folder / name, ignored))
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
    ASSERT_TRUE(
        sorafumi::proc::run("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-stream_loop",
                                                "-1", "-i", fixturePath("speech_ja.wav").string(),
                                                "-t", "600", "-c:a", "pcm_s16le", input.string()})
            .ok);

    BackgroundRun job({input.string(), "--out", out.string()},
                      {{"HOME", (dir / "home").string()},
                       {"TMPDIR", tmp.string()},
                       {"SORAFUMI_MODEL", fixturePath("test-random-q8_0.bin").string()},
                       {"SORAFUMI_VAD_MODEL", "none"}},
                      dir / "console.txt");

    // Wait until the first chunk is being recognised, then interrupt.
    ASSERT_TRUE(job.waitUntil([&] { return chunkBeingRecognised(tmp, "c001.wav"); },
                              std::chrono::seconds(60)))
        << "the job never reached its first chunk:\n"
        << readFile(dir / "console.txt");
    job.signal(signal);

    const auto ending = job.waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(ending) << "the job did not end on the signal";
    EXPECT_EQ(ending->status, 128 + signal);
    EXPECT_EQ(namesIn(tmp), std::set<std::string>{}) << "work folder left behind";
    EXPECT_EQ(namesIn(out), std::set<std::string>{}) << "no document, no temporary file";
  }
}
