#include "common/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "util/signal_cleanup.h"
#include "util/text.h"

namespace sorafumi {

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(250);

// The cursor rests at the start of the live line, never after it: a terminal that re-wraps its
// lines when it is made narrower (most do) keeps the cursor on the line's first row, so that
// erasing from there to the end of the screen takes every row the line has come to occupy, and
// the "^C" a terminal echoes on an interrupt lands on the line's own row, whatever its width.
// Nothing lies below the live line, so nothing else is erased.
constexpr std::string_view kErase = "\r\x1b[J";

std::atomic<bool> enabled{false};
// When the line may next be drawn, in clock ticks; lets the engine's callback skip all work
// between redraws without taking the lock.
std::atomic<Clock::rep> nextDraw{0};

// Guards standard output, `shown` and `lastText` against the engine's thread, the ticker
// threads and the signal watcher.
std::timed_mutex& outputMutex() {
  static std::timed_mutex mutex;
  return mutex;
}
bool shown = false;
std::string lastText;  // what the line shows, uncut, for a redraw at another width

void writeAll(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// No write to the console starts once an interrupt is being cleaned up: the last thing on the
// screen is then what the run said before the signal. A write under way is not waited for,
// since a terminal or a pipe nobody reads can hold it for ever.
void writeConsole(const std::function<void()>& write) {
  util::stopIfInterrupted();
  const std::lock_guard lock(outputMutex());
  write();
}

// Whether this process is in its terminal's foreground process group: a job in the
// background must not draw over the prompt and what the user types.
bool inForeground() {
  const pid_t foreground = ::tcgetpgrp(STDOUT_FILENO);
  return foreground != -1 && foreground == ::getpgrp();
}

// The columns the line may take: one less than the terminal's width, since a terminal may wrap
// as soon as the last column is written. Unknown width: no limit.
size_t columnsForLine() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return SIZE_MAX;
  return size.ws_col - 1u;
}

// Draws `text` as the line; called with the output lock held.
void drawLocked(std::string_view text) {
  lastText = text;
  if (!inForeground()) {
    shown = false;  // what a foreground run drew is the terminal's now
    return;
  }
  std::string line(kErase);
  line += util::fitToColumns(text, columnsForLine());
  line += '\r';
  writeAll(line);
  shown = true;
}

void draw(std::string_view text) {
  writeConsole([&] {
    drawLocked(text);
    nextDraw.store((Clock::now() + kRedrawInterval).time_since_epoch().count(),
                   std::memory_order_relaxed);
  });
}

// A new width: the line drawn for the old one is drawn again at once, fitted to the new one.
void redrawForNewSize() {
  writeConsole([] {
    if (shown) drawLocked(lastText);
  });
}

// An interrupt: the line goes before the run dies by the signal. Runs on the watcher, after
// which no other write starts; one stuck under way (a terminal stopped with Ctrl-S) keeps the
// line, rather than the clean-up, waiting.
void eraseForInterrupt() {
  std::unique_lock lock(outputMutex(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(500))) return;
  if (shown) writeAll(kErase);
  shown = false;
}

std::mutex noteMutex;
std::function<std::string()> currentNote;  // guarded by noteMutex

// An interrupt: after the live line is erased (its hook comes first), the note of the work under
// way, written by the watcher as the run's last line; a write stuck under way keeps the note, as
// it keeps the erasing, from holding up the clean-up.
void sayNoteForInterrupt() {
  std::string text;
  {
    const std::lock_guard lock(noteMutex);
    if (currentNote) text = currentNote();
  }
  if (text.empty()) return;
  std::unique_lock lock(outputMutex(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(500))) return;
  std::string all = shown ? std::string(kErase) : std::string();
  all += text + "\n";
  writeAll(all);
  shown = false;
}

}  // namespace

InterruptNote::InterruptNote(std::function<std::string()> note) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { util::onInterrupt(sayNoteForInterrupt); });
  const std::lock_guard lock(noteMutex);
  currentNote = std::move(note);
}

InterruptNote::~InterruptNote() {
  const std::lock_guard lock(noteMutex);
  currentNote = nullptr;
}

bool terminalCanRedraw(const std::optional<std::string>& term) {
  return term && !term->empty() && *term != "dumb";
}

void enableStatusLine(bool on) {
  enabled.store(on, std::memory_order_relaxed);
  if (!on) return;
  util::onWindowResize(redrawForNewSize);
  util::onInterrupt(eraseForInterrupt);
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
    if (shown && inForeground()) writeAll(kErase);
    shown = false;
  });
}

namespace detail {

void writeAboveStatus(std::string_view bytes) {
  writeConsole([&] {
    if (shown && inForeground()) {
      std::string all(kErase);
      all += bytes;
      writeAll(all);
      shown = false;
    } else {
      writeAll(bytes);
    }
    shown = false;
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
