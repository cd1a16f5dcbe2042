#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sorafumi {

// The one live line at the bottom of a terminal: rewritten in place while long work goes on,
// and erased by `say` before each permanent line. Off unless turned on; when off, every call
// below returns at once and writes nothing, so piped output stays exactly the permanent lines.
// When on, the line is cut to the terminal's width (in display columns, so that it never
// wraps), redrawn at once when the terminal's size changes (every row a narrower terminal
// re-wraps the old line into is erased first), drawn only while the program is in the
// terminal's foreground process group (a job sent to the background prints its permanent
// lines only), and erased when the run is interrupted, together with the "^C" the terminal
// echoes.
// All functions may be called from any thread.

// Whether a terminal of type `term` (the TERM variable; nothing when unset) can take the live
// line: not when it is unset, empty or "dumb", which cannot erase a line.
bool terminalCanRedraw(const std::optional<std::string>& term);

// Turns the line on when `on` (standard output is a terminal that can redraw). Called once, at
// start, after the signal clean-up is installed.
void enableStatusLine(bool on);

// Whether the line is on and due for a redraw (it is redrawn at most about four times a
// second). Costs two atomic loads and a clock read when on, one load when off.
bool statusLineDue();

// Shows `text` as the live line when due, in place of what it showed before.
void showStatus(std::string_view text);

// Erases the live line now, if anything is shown.
void clearStatus();

// Shows the text that `text` gives, redrawn about four times a second from a thread of its own,
// for as long as the value lives (only when the line is on); the line is erased when it dies.
// For work that cannot report progress itself, or reports it seldom.
class LiveStatus {
 public:
  explicit LiveStatus(std::function<std::string()> text);
  ~LiveStatus();
  LiveStatus(const LiveStatus&) = delete;
  LiveStatus& operator=(const LiveStatus&) = delete;

 private:
  std::jthread ticker_;
};

// While it lives, a run that is interrupted ends its console with the line that `note` gives at
// that moment (nothing when it gives an empty text): what the work it stops leaves the user.
// The note is asked on the signal watcher's thread, so it must only read what other threads
// may change under it safely (atomics). One at a time.
class InterruptNote {
 public:
  explicit InterruptNote(std::function<std::string()> note);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
};

namespace detail {
// Erases the live line and writes `bytes` in one go; the permanent lines of `say` go here.
void writeAboveStatus(std::string_view bytes);
}  // namespace detail

}  // namespace sorafumi
