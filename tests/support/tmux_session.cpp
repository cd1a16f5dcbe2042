#include "support/tmux_session.h"

#include <stdexcept>
#include <thread>

#include "proc/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTmux = "/usr/bin/tmux";

}  // namespace

TmuxSession::TmuxSession(const fs::path& folder, const std::vector<std::string>& args,
                         std::map<std::string, std::string> env, unsigned columns, unsigned rows)
    : socket_(folder / "tmux.socket"), ending_(folder / "tmux.ending") {
  env.try_emplace("PATH", "/usr/bin:/bin");
  env.try_emplace("TERM", "screen");
  // The window stays when the program ends, so that its last screen can be read. How the
  // program ended is written by the shell that waits for it: tmux does not always learn it. The
  // shell survives Ctrl-C (a handler, unlike an ignored signal, is not passed on to the program).
  std::vector<std::string> command = {"-S",
                                      socket_.string(),
                                      "-f",
                                      "/dev/null",
                                      "start-server",
                                      ";",
                                      "set-option",
                                      "-g",
                                      "remain-on-exit",
                                      "on",
                                      ";",
                                      "new-session",
                                      "-d",
                                      "-x",
                                      std::to_string(columns),
                                      "-y",
                                      std::to_string(rows),
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      "trap : INT; \"$@\"; echo $? > \"$0\"",
                                      ending_.string(),
                                      "/usr/bin/env",
                                      "-i"};
  for (const auto& [name, value] : env) command.push_back(name + "=" + value);
  command.push_back(SORAFUMI_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  tmux(command);
}

TmuxSession::~TmuxSession() {
  sorafumi::proc::run(kTmux, {"-S", socket_.string(), "kill-server"});
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> all = args;
  if (all.empty() || all.front() != "-S") all.insert(all.begin(), {"-S", socket_.string()});
  const sorafumi::proc::Result result = sorafumi::proc::capture(kTmux, all);
  if (!result.ok) throw std::runtime_error("tmux " + args.front() + ": " + result.err);
  return result.out;
}

std::vector<std::string> TmuxSession::screen() const {
  // From the start of the history: a narrower window pushes rows off its top.
  std::vector<std::string> lines = linesOf(tmux({"capture-pane", "-p", "-J", "-S", "-"}));
  while (!lines.empty() && (lines.back().empty() || lines.back().starts_with("Pane is dead")))
    lines.pop_back();
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return lines;
}

bool TmuxSession::waitForScreen(const std::function<bool(const std::vector<std::string>&)>& ready,
                                std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready(screen())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void TmuxSession::resize(unsigned columns) const {
  tmux({"resize-window", "-x", std::to_string(columns)});
}

void TmuxSession::sendKeys(const std::string& keys) const {
  tmux({"send-keys", keys});
}

std::optional<TmuxSession::Ending> TmuxSession::waitForEnd(std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::string status; (status = readFile(ending_)).empty();) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The shell's convention: 128 + the signal that ended the program.
  const int status = std::stoi(readFile(ending_));
  if (status > 128) return Ending{-1, status - 128};
  return Ending{status, 0};
}
