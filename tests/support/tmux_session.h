#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The program in a window of tmux, a real terminal emulator that re-wraps its lines when it is
// made narrower (as most terminals people use do) and echoes "^C" when Ctrl-C is typed: what
// its screen shows is what a person sees. The server runs on a socket of its own and goes with
// the value.
class TmuxSession {
 public:
  // Starts the program with `args` in an environment made only of `env` (TERM "screen", PATH
  // /usr/bin:/bin unless `env` names them) in a window of `columns` × `rows`, which stays on the
  // screen after the program ends. Throws when tmux cannot start it.
  TmuxSession(const std::filesystem::path& folder, const std::vector<std::string>& args,
              std::map<std::string, std::string> env, unsigned columns, unsigned rows = 20);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The lines the window shows and those it pushed off its top, lines the terminal wrapped
  // joined again, trailing spaces, trailing empty lines and tmux's own note on an ended program
  // left out.
  std::vector<std::string> screen() const;
  // Polls the screen until `ready` holds for it, or `limit` passes; whether it held.
  bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& ready,
                     std::chrono::seconds limit) const;

  void resize(unsigned columns) const;
  // Types keys as tmux names them ("C-c").
  void sendKeys(const std::string& keys) const;

  struct Ending {
    int status = -1;
    int signal = 0;
  };
  // Waits up to `limit` for the program to end; nothing when it is still going.
  std::optional<Ending> waitForEnd(std::chrono::seconds limit) const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;

  std::filesystem::path socket_;
  std::filesystem::path ending_;  // how the program ended, once it has
};
