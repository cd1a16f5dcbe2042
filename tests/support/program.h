#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Running the sorafumi executable under test, always in an environment made only of `env`
// (with PATH=/usr/bin:/bin unless `env` names one), so that the tester's own home, data and
// settings never play a part.

// How a run of the program ended and what it wrote.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it; 0 when none did
  std::string out;  // all of standard output
  std::string err;  // all of standard error, which the program itself never writes to
  std::vector<std::string> console;  // `out` as lines
};

// Runs the program with `args` to its end. A `launcher` (a program by absolute path and its
// arguments, such as prlimit with a limit) starts it, and must replace itself with the program so
// that the status and signal are the program's.
ProgramRun runSorafumi(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& launcher = {});

// A run of the program on a pseudo-terminal, as a person at a terminal sees it.
struct TerminalRun {
  int status = -1;                  // the exit status; -1 when a signal ended it
  int signal = 0;                   // the signal that ended it; 0 when none did
  std::string raw;                  // every byte the program wrote to the terminal, unchanged
  std::vector<std::string> screen;  // the lines the terminal shows at the end (screenOf(raw))
};

// What the test does to the terminal and the program while it runs.
class TerminalControl {
 public:
  TerminalControl(int master, pid_t group) : master_(master), group_(group) {}
  // Changes the terminal's width, as a person resizing the window does (the program is sent
  // SIGWINCH).
  void resize(unsigned short columns) const;
  // Sends `number` to the program's process group, as Ctrl-C (SIGINT) at the terminal does.
  void signal(int number) const;

 private:
  int master_;
  pid_t group_;
};

struct TerminalOptions {
  unsigned short columns = 200;
  // Started as "program &" in an interactive shell: in a process group of its own that is not
  // the terminal's foreground group.
  bool background = false;
  // Called whenever the program has written more, with all it has written so far.
  std::function<void(const std::string& raw, const TerminalControl& control)> onOutput;
  std::chrono::seconds limit{120};  // the run is killed after this
};

// Runs the program with `args` to its end with standard input, output and error on a new
// pseudo-terminal, its controlling terminal, that passes bytes through unchanged. TERM is
// "xterm-256color" unless `env` names it.
TerminalRun runInTerminal(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const TerminalOptions& options = {});

// The columns a terminal gives `text` (UTF-8), as the C library's wcwidth counts them in a
// UTF-8 locale: an oracle independent of the program's own count.
size_t terminalColumns(const std::string& text);

// Every text the program drew as its live line in `raw`: what follows each "\r\x1b[J" up to
// the next control character.
std::vector<std::string> liveLineDraws(const std::string& raw);

// The lines a terminal shows after receiving `raw`, obeying carriage return, line feed, and
// erase to the end of the line or the screen ("\x1b[K", "\x1b[J", the last line being the
// bottom); a last line without a line feed counts too.
std::vector<std::string> screenOf(const std::string& raw);

// The program started in the background, for tests that interrupt it. Standard output and
// standard error go to `console`. A run still going when the value dies is killed and reaped.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::filesystem::path& console);
  // Any program by absolute path (`args` without its name), in a process group of its own
  // when `ownGroup`, as a terminal starts a command line.
  BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::filesystem::path& console,
                bool ownGroup);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Sends `number` to the run's whole process group, as Ctrl-C on a terminal does.
  void signalGroup(int number) const;

  struct Ending {
    int status = -1;
    int signal = 0;
  };
  // Waits up to `limit` for the run to end; nothing when it is still going.
  std::optional<Ending> waitFor(std::chrono::milliseconds limit);
  // Polls `ready` until it holds, the run ends or `limit` passes; whether it held.
  bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

 private:
  void start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::filesystem::path& console,
             bool ownGroup);

  pid_t pid_ = -1;
  std::optional<Ending> ending_;
};

// Whether process `pid` exists and is not a zombie (a zombie runs nothing any more; a
// container's first process may never reap it).
bool processRunning(pid_t pid);
