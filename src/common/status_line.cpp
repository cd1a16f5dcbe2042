#include "common/status_line.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "util/signal_cleanup.h"

namespace sorafumi {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(250);

// Carriage return, then erase to the end of the line.
constexpr std::string_view kErase = "\r\x1b[K";

std::atomic<bool> enabled{false};
// When the line may next be drawn, in clock ticks; lets the engine's callback skip all work
// between redraws without taking the lock.
std::atomic<Clock::rep> nextDraw{0};

// Guards standard output and `shown` against the engine's thread and the ticker threads.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}
bool shown = false;

void writeAll(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// Every write to the console waits while an interrupt is being cleaned up and never happens
// after it: the last thing on the screen is then what the run said before the signal. The
// watcher's hold is taken before the output lock, always in that order.
void writeConsole(const std::function<void()>& write) {
  util::unlessInterrupted([&] {
    const std::lock_guard lock(outputMutex());
    write();
  });
}

void draw(std::string_view text) {
  std::string line(kErase);
  line += text;
  writeConsole([&] {
    writeAll(line);
    shown = true;
    nextDraw.store((Clock::now() + kRedrawInterval).time_since_epoch().count(),
                   std::memory_order_relaxed);
  });
}

}  // namespace

void enableStatusLine(bool terminal) {
  enabled.store(terminal, std::memory_order_relaxed);
}

bool statusLineDue() {
  if (!enabled.load(std::memory_order_relaxed)) return false;
  return Clock::now().time_since_epoch().count() >= nextDraw.load(std::memory_order_relaxed);
}

void showStatus(std::string_view text) {
  if (statusLineDue()) draw(text);
}

void clearStatus() {
  if (!enabled.load(std::memory_order_relaxed)) return;
  writeConsole([] {
    if (!shown) return;
    writeAll(kErase);
    shown = false;
  });
}

namespace detail {

void writeAboveStatus(std::string_view bytes) {
  writeConsole([&] {
    if (shown) {
      std::string all(kErase);
      all += bytes;
      writeAll(all);
      shown = false;
    } else {
      writeAll(bytes);
    }
  });
}

}  // namespace detail

LiveStatus::LiveStatus(std::function<std::string()> text) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  ticker_ = std::jthread([text = std::move(text)](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      draw(text());
      wake.wait_for(lock, stop, kRedrawInterval, [] { return false; });
    }
  });
}

LiveStatus::~LiveStatus() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
  clearStatus();
}

}  // namespace sorafumi
