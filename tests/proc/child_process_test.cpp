#include "proc/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

using namespace sorafumi::proc;

namespace {

const std::string sh = "/bin/sh";

Result captureSh(const std::string& script) {
  return capture(sh, {"-c", script});
}
Result runSh(const std::string& script) {
  return run(sh, {"-c", script});
}

int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace

TEST(ChildProcess, MissingProgramIsAValueNotAnException) {
  const Result c = capture("/nonexistent/program", {"x"});
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find("/nonexistent/program"), std::string::npos) << c.err;
  const Result r = run("/nonexistent/program", {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.err.empty());
}

TEST(ChildProcess, StatusAndStandardErrorTrimmedOnlyByRun) {
  const Result c = captureSh("printf '\\n  failed here\\n' >&2; exit 1");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "\n  failed here\n");
  const Result r = runSh("printf '\\n  failed here\\n' >&2; exit 1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "failed here");

  const Result quiet = captureSh("exit 0");
  EXPECT_TRUE(quiet.ok);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_FALSE(captureSh("kill -TERM $$").ok);  // ended by a signal
}

TEST(ChildProcess, ArgumentsArriveUnchangedWithoutAShell) {
  const std::vector<std::string> args = {
      "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", "'q'", "", "日本語"};
  const Result c = capture(sh, args);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.out, "a b|$HOME|*|'q'||日本語|");
}

TEST(ChildProcess, LargeStandardErrorBeforeStandardOutputDoesNotHang) {
  // 400 kB on standard error first, then 400 kB on standard output: far beyond a pipe's buffer.
  const Result c =
      captureSh("head -c 400000 /dev/zero | tr '\\0' e >&2; head -c 400000 /dev/zero | tr '\\0' o");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.err, std::string(400000, 'e'));
  EXPECT_EQ(c.out, std::string(400000, 'o'));
}

TEST(ChildProcess, RunDiscardsAMegabyteOfStandardOutput) {
  const Result r = runSh("head -c 1048576 /dev/zero; echo done >&2");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "done");
}

TEST(ChildProcess, IllFormedBytesBecomeOneReplacementEach) {
  const Result c = captureSh("printf 'a\\377b\\n'; printf '\\377' >&2");
  EXPECT_EQ(c.out,
            "a\xEF\xBF\xBD"
            "b\n");
  EXPECT_EQ(c.err, "\xEF\xBF\xBD");
}

TEST(ChildProcess, NoDescriptorLeaksIntoChildrenOrAcrossCalls) {
  // A descriptor this process opened without close-on-exec must still not reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const int before = openDescriptorCount();
  // The child lists its own descriptors and does nothing else meanwhile: besides its three
  // standard streams it holds only the folder it lists, which takes the lowest free number.
  const Result c = capture("/bin/ls", {"-1", "/proc/self/fd"});
  EXPECT_EQ(c.out, "0\n1\n2\n3\n") << "the child saw more than its three standard streams";
  for (int i = 0; i < 20; ++i) run(sh, {"-c", "echo x >&2"});
  EXPECT_EQ(openDescriptorCount(), before);
  ::close(stray);
}

TEST(ChildProcess, NoZombieIsLeft) {
  for (int i = 0; i < 5; ++i) captureSh("exit 3");
  // Every child was reaped: there is nothing left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A child never reads what this process reads: were it given the terminal, a run in the
// background would be stopped the moment the child read it. Here standard input is a pipe that
// stays open with nothing more to come, which a child that inherited it would wait on (for a
// minute, then be stopped by timeout with status 124).
TEST(ChildProcess, StandardInputIsTheNullDevice) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "from stdin", 10), 10);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  const Result captured =
      capture("/usr/bin/timeout", {"60", "/bin/sh", "-c", "cat; readlink /proc/self/fd/0"});
  const Result ran = run("/usr/bin/timeout", {"60", "/bin/sh", "-c", "cat >&2"});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[1]);
  EXPECT_EQ(captured.status, 0);
  EXPECT_EQ(captured.out, "/dev/null\n");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
}

// How a program ended, for callers that must tell an interrupted child from a failed one.
TEST(Capture, ReportsTheExitStatusOrTheSignal) {
  const struct {
    const char* script;
    int status;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -TERM $$", -1, 15}, {"kill -9 $$", -1, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Result result = captureSh(c.script);
    EXPECT_EQ(result.ok, c.status == 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.signal, c.signal);
  }
  const Result missing = capture("/nonexistent/program", {});
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.signal, 0);
}

// A program that hangs is stopped at its limit with everything it started, the pipes' holders
// included; one that goes on making progress is never stopped, however long it runs.
TEST(TimeLimit, StopsTheWholeGroupOnlyWhenNothingMoves) {
  using std::chrono::milliseconds;
  // The grandchild holds both pipes: without the group's kill, the drain would never end.
  const std::string hang = "sleep 600 & echo started; wait";
  const Result c = capture(sh, {"-c", hang}, {milliseconds(300), nullptr});
  EXPECT_TRUE(c.overdue);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.signal, SIGKILL);
  EXPECT_EQ(c.out, "started\n");
  const Result still = run(sh, {"-c", hang}, {milliseconds(300), [] { return uint64_t{7}; }});
  EXPECT_TRUE(still.overdue);

  uint64_t step = 0;
  const Result moving =
      run(sh, {"-c", "sleep 1.5; echo done >&2"}, {milliseconds(300), [&step] { return ++step; }});
  EXPECT_FALSE(moving.overdue);
  EXPECT_TRUE(moving.ok);
  EXPECT_EQ(moving.err, "done");
  EXPECT_FALSE(captureSh("exit 0").overdue);
}
