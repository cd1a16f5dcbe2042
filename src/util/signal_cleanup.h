#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace sorafumi::util {

// Interrupted runs must not leave work folders or half-written documents behind. A program
// that wants this calls installSignalCleanup() first thing in main, before any other thread
// exists: SIGINT and SIGTERM are then blocked in every thread and taken by one watcher thread
// with sigwait. On either signal the watcher removes every path registered below (a file, or a
// folder with its contents) and ends the process with status 128 + the signal number (130 for
// SIGINT, 143 for SIGTERM) without running destructors or atexit handlers.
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

}  // namespace sorafumi::util
