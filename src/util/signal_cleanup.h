#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace sorafumi::util {

// Interrupted runs must leave neither work folders, half-written files nor child processes
// behind, and must end the way their parent expects of an interrupted program. A program that
// wants this calls installSignalCleanup() first thing in main, before any other thread exists:
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are then blocked in every thread and taken by one watcher
// thread with sigwait, and SIGPIPE is ignored, so that a closed standard output does not end
// the work (writes to it just fail). On one of the four, the watcher
//   1. sends SIGTERM to the process group of every registered child, gives them about two
//      seconds, then sends SIGKILL to what is left, and reaps the children;
//   2. removes every registered path (a file, or a folder with its contents);
//   3. restores the signal's default action and raises it again, so that the process dies by
//      that signal (a shell then sees 130, 143, 129 or 131 and stops a loop over many runs).
// No destructor or atexit handler runs after the signal.
//
// Without installSignalCleanup() registrations cost little and do nothing: the signals keep
// their usual effect.
void installSignalCleanup();

// One path that is removed if the process is interrupted while this value lives. Destroying
// it only forgets the path; removing it in ordinary operation is the owner's affair.
class RemovedOnSignal {
 public:
  RemovedOnSignal() = default;
  // Registers `path`, then calls `create` (which makes the file or folder at `path`) while the
  // watcher is held off, so that a signal finds either nothing made yet or the path
  // registered. An exception from `create` leaves nothing registered and goes on unchanged.
  RemovedOnSignal(const std::filesystem::path& path, const std::function<void()>& create);
  ~RemovedOnSignal();
  RemovedOnSignal(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Forgets the path now (as the destructor would).
  void release() noexcept;

 private:
  uint64_t id_ = 0;  // 0: nothing registered
};

// One child process, leader of its own process group, that is stopped if the process is
// interrupted while this value lives. Destroying it only forgets the child; waiting for it in
// ordinary operation is the owner's affair.
class StoppedOnSignal {
 public:
  StoppedOnSignal() = default;
  // Calls `start` while the watcher is held off, so that a signal finds either no child yet or
  // the child registered; `start` gives the child's process id, or 0 when nothing started.
  explicit StoppedOnSignal(const std::function<pid_t()>& start);
  ~StoppedOnSignal();
  StoppedOnSignal(const StoppedOnSignal&) = delete;
  StoppedOnSignal& operator=(const StoppedOnSignal&) = delete;

  pid_t pid() const { return pid_; }
  void release() noexcept;

 private:
  uint64_t id_ = 0;
  pid_t pid_ = 0;
};

}  // namespace sorafumi::util
