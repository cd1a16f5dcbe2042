#include "util/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace sorafumi::util {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<uint64_t, std::filesystem::path> paths;
  uint64_t lastId = 0;
};

// Never destroyed: the watcher may still use it while static destructors run at exit.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void watch(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    Registry& r = registry();
    // The lock is never released: owners that try to register or forget a path from now on
    // wait until _exit ends them, so nothing can be made behind the removal's back.
    r.mutex.lock();
    for (const auto& [id, path] : r.paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    _exit(128 + signal);
  }
}

}  // namespace

void installSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = interruptSignals();
    // Threads inherit the mask, so every thread started after this one leaves the two
    // signals to the watcher.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr))
      throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    std::thread(watch, set).detach();
  });
}

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& path,
                                 const std::function<void()>& create) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const uint64_t id = ++r.lastId;
  r.paths.emplace(id, path);
  try {
    create();
  } catch (...) {
    r.paths.erase(id);
    throw;
  }
  id_ = id;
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

void RemovedOnSignal::release() noexcept {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.erase(id_);
  id_ = 0;
}

}  // namespace sorafumi::util
