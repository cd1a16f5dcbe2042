#include "util/signal_cleanup.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sorafumi::util {

namespace {

struct Registry {
  // Guards what follows. Held only for moments, never around work that can block: the watcher
  // must always be able to take it.
  std::mutex mutex;
  // The clean-up barrier: actions of unlessInterrupted() in progress, which the watcher waits
  // for, and whether the clean-up has begun, after which none starts.
  int inFlight = 0;
  bool interrupting = false;
  std::condition_variable idle;
  std::map<uint64_t, std::filesystem::path> paths;
  std::map<uint64_t, pid_t> children;
  std::vector<std::function<void()>> hooks;
  std::vector<std::function<void()>> resizeHooks;
  uint64_t lastId = 0;
  // Set once by installSignalCleanup(), before any other thread exists, and only read after:
  // it needs no lock, and is read under the one above (while a child is started).
  sigset_t restoreInChildren;
  Registry() { sigemptyset(&restoreInChildren); }
};

// Never destroyed: the watcher may still use it while static destructors run at exit.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// Actions of unlessInterrupted() on this thread that have not ended: one nested in another
// passes the barrier with it.
thread_local int barrierDepth = 0;

// The process is about to die by a signal: this thread does nothing more.
[[noreturn]] void parkForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void enterBarrier() {
  if (barrierDepth++ > 0) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.interrupting) {
    lock.unlock();
    parkForever();
  }
  ++r.inFlight;
}

void leaveBarrier() {
  if (--barrierDepth > 0) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  if (--r.inFlight == 0) r.idle.notify_all();
}

// Runs `action` inside the barrier, on every way out leaving it again.
void insideBarrier(const std::function<void()>& action) {
  enterBarrier();
  try {
    action();
  } catch (...) {
    leaveBarrier();
    throw;
  }
  leaveBarrier();
}

bool ignoredNow(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// Whether any process of the group led by `pid` is left, reaping the leader when it is ours
// and has ended (another thread may have reaped it already).
bool groupAlive(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, WNOHANG);
  return ::kill(-pid, 0) == 0 || errno != ESRCH;
}

// Children get a chance to clean up after themselves (ffmpeg closes its output, yt-dlp removes
// its part files); one that does not end within the grace period is killed.
void stopChildren(const std::map<uint64_t, pid_t>& children) {
  using Clock = std::chrono::steady_clock;
  for (const auto& [id, pid] : children) ::kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  auto anyAlive = [&] {
    bool alive = false;
    for (const auto& [id, pid] : children) alive = groupAlive(pid) || alive;
    return alive;
  };
  while (anyAlive() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& [id, pid] : children) {
    if (!groupAlive(pid)) continue;
    ::kill(-pid, SIGKILL);
    const auto reapDeadline = Clock::now() + std::chrono::seconds(1);
    while (groupAlive(pid) && Clock::now() < reapDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

[[noreturn]] void dieBy(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached while the default action ends the process; the conventional status otherwise.
  _exit(128 + signal);
}

// Runs the hooks for a change of the terminal's size, outside the lock, so that they may write
// through unlessInterrupted().
void windowResized() {
  std::vector<std::function<void()>> hooks;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    hooks = r.resizeHooks;
  }
  for (const auto& hook : hooks) hook();
}

[[noreturn]] void watch(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal == SIGWINCH) {
      windowResized();
      continue;
    }
    Registry& r = registry();
    // Actions under way (a rename into place, a journal record, a child being started) end
    // first; none starts after. The lock is never released again: owners that try to register
    // or forget anything from now on wait until the process ends, so nothing can be made
    // behind the clean-up's back.
    std::unique_lock lock(r.mutex);
    r.interrupting = true;
    r.idle.wait(lock, [&] { return r.inFlight == 0; });
    for (const auto& hook : r.hooks) hook();
    stopChildren(r.children);
    for (const auto& [id, path] : r.paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    dieBy(signal);
  }
}

}  // namespace

void installSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry& r = registry();
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
      if (ignoredNow(signal)) continue;
      std::signal(signal, SIG_IGN);
      sigaddset(&r.restoreInChildren, signal);
    }
    // A signal the caller ignores stays ignored: blocked and waited for, it would be taken.
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) {
      if (ignoredNow(signal)) continue;
      sigaddset(&set, signal);
      any = true;
    }
    if (!any) return;
    // Threads inherit the mask, so every thread started after this one leaves the signals to
    // the watcher.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr))
      throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    std::thread(watch, set).detach();
  });
}

sigset_t signalsToRestoreInChildren() {
  return registry().restoreInChildren;
}

void unlessInterrupted(const std::function<void()>& action) {
  insideBarrier(action);
}

void stopIfInterrupted() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (!r.interrupting) return;
  lock.unlock();
  parkForever();
}

void onInterrupt(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.hooks.push_back(std::move(hook));
}

void onWindowResize(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.resizeHooks.push_back(std::move(hook));
}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path,
                                 const std::function<void()>& create) {
  insideBarrier([&] {
    Registry& r = registry();
    uint64_t id = 0;
    {
      const std::lock_guard lock(r.mutex);
      id = ++r.lastId;
      r.paths.emplace(id, path);
    }
    try {
      create();
    } catch (...) {
      const std::lock_guard lock(r.mutex);
      r.paths.erase(id);
      throw;
    }
    id_ = id;
  });
}

RemovedOnSignal::~RemovedOnSignal() {
  release();
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept : id_(other.id_) {
  other.id_ = 0;
}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void RemovedOnSignal::forgetAfter(const std::function<void()>& action) {
  insideBarrier([&] {
    action();
    release();
  });
}

void RemovedOnSignal::release() noexcept {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.erase(id_);
  id_ = 0;
}

StoppedOnSignal::StoppedOnSignal(const std::function<pid_t()>& start) {
  insideBarrier([&] {
    pid_ = start();
    if (pid_ <= 0) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    id_ = ++r.lastId;
    r.children.emplace(id_, pid_);
  });
}

StoppedOnSignal::~StoppedOnSignal() {
  release();
}

void StoppedOnSignal::release() noexcept {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.children.erase(id_);
  id_ = 0;
}

}  // namespace sorafumi::util
