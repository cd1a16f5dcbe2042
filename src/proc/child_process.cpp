#include "proc/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "common/error_words.h"
#include "util/signal_cleanup.h"
#include "util/text.h"
#include "util/unique_fd.h"

extern char** environ;

namespace sorafumi::proc {

using util::UniqueFd;

namespace {

struct Ending {
  int status = -1;
  int signal = 0;
};

struct Pipe {
  UniqueFd read, write;
};

// Both ends close-on-exec, so that no child inherits a pipe meant for another one; the child's
// own copy is made by dup2 in the spawn actions, which clears the flag on the copy only.
bool makePipe(Pipe& pipe) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  return true;
}

// The spawn descriptions, released on every way out. Every set-up step is checked: the first
// one that fails is the start's error, and the child is not started with a description that
// is not what was meant.
class SpawnActions {
 public:
  SpawnActions() {
    actionsMade_ = check(posix_spawn_file_actions_init(&actions));
    attributesMade_ = check(posix_spawnattr_init(&attributes));
  }
  ~SpawnActions() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions);
    if (attributesMade_) posix_spawnattr_destroy(&attributes);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // Keeps the first failure; true when `result` is a success.
  bool check(int result) {
    if (result != 0 && error_ == 0) error_ = result;
    return result == 0;
  }
  int error() const { return error_; }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

 private:
  bool actionsMade_ = false;
  bool attributesMade_ = false;
  int error_ = 0;
};

// A child, started by `start` in a process group of its own and stopped with its group when
// the run is interrupted; waited for on destruction if nobody did, so that no zombie is left.
class Child {
 public:
  explicit Child(const std::function<pid_t()>& start) : stop_(start), pid_(stop_.pid()) {}
  ~Child() {
    if (pid_ > 0) wait();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // How the child ended: its exit status, or the signal that ended it.
  Ending wait() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    stop_.release();
    Ending ending;
    if (got < 0) return ending;
    if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
  }

 private:
  util::StoppedOnSignal stop_;
  pid_t pid_;
};

// Why `program` did not start, in the user's words: this text reaches the console as it is.
std::string startError(const std::string& program, int error) {
  return program + "：" + causeInWords(std::error_code(error, std::generic_category()));
}

// Describes the child: standard input from the null device, standard output on `out` (the
// null device when `out` is -1), standard error on `err`, a process group of its own, no
// other descriptor, no signal blocked.
void describe(SpawnActions& spawn, int out, int err) {
  // Nothing a child reads may come from the terminal: a child of a run put in the background
  // would be stopped (SIGTTIN) by reading it, and one in the foreground would take what the
  // user types.
  spawn.check(
      posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  if (out >= 0) {
    spawn.check(posix_spawn_file_actions_adddup2(&spawn.actions, out, STDOUT_FILENO));
  } else {
    spawn.check(
        posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
  }
  spawn.check(posix_spawn_file_actions_adddup2(&spawn.actions, err, STDERR_FILENO));
  // A group of its own: a terminal's Ctrl-C reaches this program alone, which then stops the
  // child with everything the child started, and waits for them, before it ends.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
  spawn.check(posix_spawnattr_setpgroup(&spawn.attributes, 0));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec (by libraries) stay out of the child.
  spawn.check(posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1));
#elif defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  // This program blocks the signals its watcher takes, and ignores some for itself; the child
  // starts with none blocked and those back at their default action. What the caller set to
  // be ignored stays ignored in the child too.
  sigset_t none;
  sigemptyset(&none);
  const sigset_t defaults = util::signalsToRestoreInChildren();
  spawn.check(posix_spawnattr_setsigmask(&spawn.attributes, &none));
  spawn.check(posix_spawnattr_setsigdefault(&spawn.attributes, &defaults));
  spawn.check(posix_spawnattr_setflags(&spawn.attributes, flags));
}

// Starts `program` as describe() says. Returns the child's pid, or 0 with `error` set.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err,
            std::string& error) {
  SpawnActions spawn;
  if (spawn.error() == 0) describe(spawn, out, err);
  if (spawn.error() != 0) {
    error = startError(program, spawn.error());
    return 0;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  if (rc != 0) {
    error = startError(program, rc);
    return 0;
  }
  return pid;
}

using Clock = std::chrono::steady_clock;

// The time limit of one run while its pipes are drained: kills the child's process group once
// the limit has passed.
class Watch {
 public:
  Watch(const Limit& limit, pid_t group)
      : limit_(limit),
        group_(group),
        since_(Clock::now()),
        seen_(limit.progress ? limit.progress() : 0) {}

  // How long a wait for output may last before the watch looks again, in milliseconds; -1
  // without a limit.
  int pause() const {
    if (limit_.limit.count() <= 0) return -1;
    if (limit_.progress) return 1000;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_ + limit_.limit - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
  }

  // Looks at the clock and the progress; past the limit, kills the group, once.
  void look() {
    if (limit_.limit.count() <= 0 || killedAt_) return;
    const Clock::time_point now = Clock::now();
    if (limit_.progress) {
      const uint64_t progress = limit_.progress();
      if (progress != seen_) {
        seen_ = progress;
        since_ = now;
      }
    }
    if (now - since_ < limit_.limit) return;
    ::kill(-group_, SIGKILL);
    killedAt_ = now;
  }

  bool overdue() const { return killedAt_.has_value(); }

  // After the kill, the pipes close with the group; a descendant that left the group may keep
  // them open, and is not waited for long.
  bool givenUp() const { return killedAt_ && Clock::now() - *killedAt_ > std::chrono::seconds(2); }

 private:
  const Limit& limit_;
  pid_t group_;
  Clock::time_point since_;
  uint64_t seen_;
  std::optional<Clock::time_point> killedAt_;
};

// Reads every given pipe to its end at the same time, so that a child blocked on a full pipe
// is always relieved. `sinks[i]` receives the bytes of `fds[i]`. `watch` is looked at whenever
// output arrives or its pause has passed.
void drain(std::vector<int> fds, std::vector<std::string*> sinks, Watch& watch) {
  char buffer[65536];
  std::vector<pollfd> polls;
  while (!fds.empty() && !watch.givenUp()) {
    polls.clear();
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    const int ready = ::poll(polls.data(), polls.size(), watch.overdue() ? 100 : watch.pause());
    watch.look();
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = polls.size(); i-- > 0;) {
      if (!polls[i].revents) continue;
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        sinks.erase(sinks.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// A child that did not start, and why.
Result notStarted(std::string why) {
  Result result;
  result.err = std::move(why);
  return result;
}

// The ending and output of a finished child as a Result.
Result resultOf(const Ending& ending, const std::string& outBytes, const std::string& errBytes,
                const Watch& watch) {
  Result result;
  result.overdue = watch.overdue();
  result.started = true;
  result.ok = ending.status == 0;
  result.status = ending.status;
  result.signal = ending.signal;
  result.out = util::decodeUtf8(outBytes);
  result.err = util::decodeUtf8(errBytes);
  return result;
}

}  // namespace

Result capture(const std::string& program, const std::vector<std::string>& args,
               const Limit& limit) {
  // Declared before the pipes, so that it is waited for after they are closed on every way out:
  // a child still writing then stops on a closed pipe instead of waiting for a reader.
  std::optional<Child> child;
  Pipe out, err;
  std::string error;
  if (!makePipe(out) || !makePipe(err)) return notStarted(startError(program, errno));
  child.emplace([&] { return spawn(program, args, out.write.get(), err.write.get(), error); });
  if (!child->started()) return notStarted(error);
  // Only the child may hold the write ends now, or the reads below would never see the end.
  out.write.reset();
  err.write.reset();
  std::string outBytes, errBytes;
  Watch watch(limit, child->pid());
  drain({out.read.get(), err.read.get()}, {&outBytes, &errBytes}, watch);
  out.read.reset();
  err.read.reset();
  return resultOf(child->wait(), outBytes, errBytes, watch);
}

Result run(const std::string& program, const std::vector<std::string>& args, const Limit& limit) {
  std::optional<Child> child;  // as in capture()
  Pipe err;
  std::string error;
  if (!makePipe(err)) return notStarted(startError(program, errno));
  child.emplace([&] { return spawn(program, args, -1, err.write.get(), error); });
  if (!child->started()) return notStarted(error);
  err.write.reset();
  std::string errBytes;
  Watch watch(limit, child->pid());
  drain({err.read.get()}, {&errBytes}, watch);
  err.read.reset();
  Result result = resultOf(child->wait(), "", errBytes, watch);
  result.err = util::trimWhitespaceAndNewlines(result.err);
  return result;
}

}  // namespace sorafumi::proc
