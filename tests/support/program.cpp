#include "support/program.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <thread>

#include "proc/child_process.h"
#include "support/temp_dir.h"

namespace {

// Every run of the program in the suite is held to the rule that the console speaks the user's
// language: no text of the C library's error messages, and no std::filesystem's English, ever
// reaches it (common/error_words.h puts causes into words).
void expectNoSystemEnglish(const std::string& out) {
  static const std::vector<std::string> texts = [] {
    // Codes without a text of their own read "Unknown error N", which the last entry finds.
    std::vector<std::string> all = {"filesystem error", "Unknown error"};
    for (int code = 1; code < 134; ++code) {
      const std::string text = std::strerror(code);
      if (!text.starts_with("Unknown error")) all.push_back(text);
    }
    return all;
  }();
  for (const std::string& text : texts) {
    EXPECT_EQ(out.find(text), std::string::npos)
        << "English system text \"" << text << "\" on the console:\n"
        << out;
  }
}

std::vector<std::string> environmentOf(std::map<std::string, std::string> env) {
  env.try_emplace("PATH", "/usr/bin:/bin");
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// Null-terminated pointers into `texts`, as posix_spawn takes them; valid while `texts` is.
std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptions of one posix_spawn, released on every way out.
struct SpawnDescription {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnDescription() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnDescription() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnDescription(const SpawnDescription&) = delete;
  SpawnDescription& operator=(const SpawnDescription&) = delete;
};

}  // namespace

ProgramRun runSorafumi(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& launcher) {
  // env -i replaces itself with the program, so its status and signal are the program's.
  std::string program = "/usr/bin/env";
  std::vector<std::string> command;
  if (!launcher.empty()) {
    program = launcher.front();
    command.assign(launcher.begin() + 1, launcher.end());
    command.push_back("/usr/bin/env");
  }
  command.push_back("-i");
  for (std::string& entry : environmentOf(env)) command.push_back(std::move(entry));
  command.push_back(SORAFUMI_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  const sorafumi::proc::Result result = sorafumi::proc::capture(program, command);
  ProgramRun run;
  run.status = result.status;
  run.signal = result.signal;
  run.out = result.out;
  run.err = result.err;
  run.console = linesOf(result.out);
  expectNoSystemEnglish(run.out);
  return run;
}

void TerminalControl::resize(unsigned short columns) const {
  const winsize size{24, columns, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalControl::signal(int number) const {
  ::kill(-group_, number);
}

TerminalRun runInTerminal(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const TerminalOptions& options) {
  // A terminal window names its kind; a test that wants another one says so.
  std::map<std::string, std::string> terminalEnv = env;
  terminalEnv.try_emplace("TERM", "xterm-256color");
  std::vector<std::string> entries = environmentOf(terminalEnv);
  std::vector<std::string> all = {SORAFUMI_BINARY};
  if (options.background) {
    // A shell with job control puts "program &" in a group of its own, away from the
    // foreground, and waits for it.
    all = {"/bin/sh", "-c", "set -m; \"$0\" \"$@\" & wait $!", SORAFUMI_BINARY};
  }
  all.insert(all.end(), args.begin(), args.end());
  const std::vector<char*> envp = cStrings(entries);
  const std::vector<char*> argv = cStrings(all);
  // Raw mode: no "\n" to "\r\n" translation, so `raw` holds exactly what the program wrote.
  termios modes{};
  ::cfmakeraw(&modes);
  const winsize size{24, options.columns, 0, 0};

  // forkpty makes the terminal the child's controlling terminal, with the child's group in the
  // foreground, as a terminal window does for its shell. Between fork and exec the child calls
  // nothing but execve.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &modes, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const TerminalControl control(master, pid);

  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fds{master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) == 0) {
      ::kill(-pid, SIGKILL);
      break;
    }
    // Once the program and everything it started have closed the terminal, reads fail (EIO).
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.raw.append(buffer, static_cast<size_t>(got));
    if (options.onOutput) options.onOutput(run.raw, control);
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.screen = screenOf(run.raw);
  expectNoSystemEnglish(run.raw);
  return run;
}

size_t terminalColumns(const std::string& text) {
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!utf8) throw std::runtime_error("no C.UTF-8 locale");
  const locale_t previous = ::uselocale(utf8);
  size_t columns = 0;
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
      ++columns;  // ill-formed: one column, as terminals draw a replacement
      state = {};
      ++at;
      continue;
    }
    columns += static_cast<size_t>(std::max(0, ::wcwidth(c)));
    at += length;
  }
  ::uselocale(previous);
  ::freelocale(utf8);
  return columns;
}

std::vector<std::string> liveLineDraws(const std::string& raw) {
  constexpr std::string_view kErase = "\r\x1b[J";
  std::vector<std::string> draws;
  for (size_t at = raw.find(kErase); at != std::string::npos; at = raw.find(kErase, at)) {
    at += kErase.size();
    size_t end = at;
    while (end < raw.size() && static_cast<unsigned char>(raw[end]) >= 0x20) ++end;
    if (end > at) draws.push_back(raw.substr(at, end - at));
  }
  return draws;
}

std::vector<std::string> screenOf(const std::string& raw) {
  std::vector<std::string> lines(1);
  size_t column = 0;  // in bytes: enough for erasing, which is all the program does mid-line
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (raw.compare(i, 3, "\x1b[K") == 0 || raw.compare(i, 3, "\x1b[J") == 0) {
      // To the end of the line, or of the screen: nothing lies below the last line here.
      lines.back().resize(column);
      i += 2;
    } else {
      std::string& line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::filesystem::path& console) {
  start(SORAFUMI_BINARY, args, env, console, false);
}

BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::filesystem::path& console, bool ownGroup) {
  start(program, args, env, console, ownGroup);
}

void BackgroundRun::start(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& console, bool ownGroup) {
  std::vector<std::string> entries = environmentOf(env);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  const std::vector<char*> envp = cStrings(entries);
  const std::vector<char*> argv = cStrings(all);

  SpawnDescription spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, console.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&spawn.actions, STDOUT_FILENO, STDERR_FILENO);
  if (ownGroup) {
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
  }
  const int rc = posix_spawn(&pid_, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                             envp.data());
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

BackgroundRun::~BackgroundRun() {
  if (ending_) return;
  ::kill(pid_, SIGKILL);
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void BackgroundRun::signal(int number) const {
  if (!ending_) ::kill(pid_, number);
}

void BackgroundRun::signalGroup(int number) const {
  if (!ending_) ::kill(-pid_, number);
}

bool processRunning(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The state follows the command name, which ends with the last ")".
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::optional<BackgroundRun::Ending> BackgroundRun::waitFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ending_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      Ending ending;
      if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
      ending_ = ending;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ending_;
}

bool BackgroundRun::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (waitFor(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
      return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
