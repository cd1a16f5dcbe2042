#include "util/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/temp_dir.h"

using namespace sorafumi::util;

namespace {

// Runs `body` in a forked child (so that the signal set-up stays out of the test process)
// and returns the child's wait status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(SignalCleanup, SignalRemovesRegisteredPathsAndEndsWithItsStatus) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const auto folder = dir / "work";
    const auto kept = dir / "kept";
    const int status = inChild([&] {
      installSignalCleanup();
      RemovedOnSignal work(folder, [&] { std::filesystem::create_directory(folder); });
      writeFile(folder / "audio16k.wav", "samples");
      RemovedOnSignal released(kept, [&] { writeFile(kept, "done"); });
      released.release();
      kill(getpid(), signal);
      for (;;) pause();
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(kept)) << "a released path is not the watcher's";
  }
}

TEST(SignalCleanup, FailedCreationRegistersNothing) {
  TempDir dir;
  const auto path = dir / "made-by-someone-else";
  const int status = inChild([&] {
    installSignalCleanup();
    try {
      RemovedOnSignal never(path, [] { throw std::runtime_error("cannot make it"); });
    } catch (const std::runtime_error&) {
    }
    // Something of that name appears afterwards; it must survive the signal.
    writeFile(path, "theirs");
    kill(getpid(), SIGINT);
    for (;;) pause();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(readFile(path), "theirs");
}
