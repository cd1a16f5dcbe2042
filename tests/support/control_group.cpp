#include "support/control_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kVersion2 = "/sys/fs/cgroup";
constexpr int kPeriod = 100000;  // µs

// Writes `text` into a control file in one write, as the kernel reads it; whether it took it.
bool writeControl(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

bool holdsWord(const std::string& text, const std::string& word) {
  std::istringstream words(text);
  for (std::string each; words >> each;) {
    if (each == word) return true;
  }
  return false;
}

}  // namespace

ControlGroup ControlGroup::withCpuQuota(int processors) {
  const std::string quota = std::to_string(processors * kPeriod);
  return ControlGroup(
      {"cpu",
       {{"cpu.cfs_period_us", std::to_string(kPeriod)}, {"cpu.cfs_quota_us", quota}},
       {{"cpu.max", quota + " " + std::to_string(kPeriod)}}});
}

ControlGroup ControlGroup::withMemoryLimit(int64_t bytes) {
  const std::string limit = std::to_string(bytes);
  return ControlGroup({"memory", {{"memory.limit_in_bytes", limit}}, {{"memory.max", limit}}});
}

ControlGroup::ControlGroup(const Limit& limit) : controller_(limit.controller) {
  if (::geteuid() != 0) {
    unavailable_ = "making a control group needs root";
    return;
  }
  const std::string name = "sorafumi-test-" + std::to_string(::getpid());
  const fs::path version1 = kVersion2 / limit.controller;
  std::vector<std::pair<std::string, std::string>> limits;
  if (fs::exists(version1 / limit.v1.back().first)) {
    group_ = version1 / name;
    members_ = "tasks";
    limits = limit.v1;
  } else if (fs::exists(kVersion2 / "cgroup.controllers")) {
    const fs::path control = kVersion2 / "cgroup.subtree_control";
    if (!holdsWord(readFile(control), limit.controller)) {
      if (!writeControl(control, "+" + limit.controller)) {
        unavailable_ = "the " + limit.controller + " controller cannot be enabled here";
        return;
      }
      enabledIn_ = control;
    }
    group_ = kVersion2 / name;
    members_ = "cgroup.procs";
    limits = limit.v2;
  } else {
    unavailable_ = "no " + limit.controller + " controller here";
    return;
  }
  std::error_code error;
  if (!fs::create_directory(group_, error)) {
    group_.clear();
    unavailable_ = "no control group can be made here";
    return;
  }
  for (const auto& [file, value] : limits) {
    if (!writeControl(group_ / file, value)) {
      unavailable_ = "the " + limit.controller + " controller takes no such limit here";
      return;
    }
  }
}

ControlGroup::ControlGroup(ControlGroup&& other) noexcept
    : group_(std::exchange(other.group_, {})),
      members_(std::move(other.members_)),
      enabledIn_(std::exchange(other.enabledIn_, {})),
      controller_(std::move(other.controller_)),
      unavailable_(std::move(other.unavailable_)) {}

ControlGroup::~ControlGroup() {
  if (!group_.empty()) {
    // A group is removed only when empty.
    for (const std::string& member : linesOf(readFile(group_ / members_))) {
      writeControl(group_.parent_path() / members_, member);
    }
    if (::rmdir(group_.c_str()) != 0) ADD_FAILURE() << "cannot remove the control group " << group_;
  }
  if (!enabledIn_.empty() && !writeControl(enabledIn_, "-" + controller_)) {
    ADD_FAILURE() << "cannot disable the " << controller_ << " controller again in " << enabledIn_;
  }
}

bool ControlGroup::add(pid_t pid) const {
  return writeControl(group_ / members_, std::to_string(pid));
}

int ControlGroup::answerInGroup(const std::function<int()>& measure) const {
  int go[2];
  if (::pipe(go) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(100);
    ::_exit(measure());
  }
  ::close(go[0]);
  // Not moved, the child is told nothing and ends at once.
  const bool moved = add(child);
  if (moved && ::write(go[1], "g", 1) != 1) ADD_FAILURE() << "cannot start the child";
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!moved) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
