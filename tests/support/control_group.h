#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A control group made for a test, with one limit: a CPU quota or a memory limit. It is made in
// the cgroup v1 hierarchy of the limit's controller, or at the top of the cgroup v2 hierarchy,
// where the controller is enabled for the top's children when it is not yet, and only then. On
// every way out the value undoes what it did: processes still in the group go back to the group
// above, the group is removed, and a controller it enabled is disabled again; what cannot be
// undone fails the test.
class ControlGroup {
 public:
  // A group that allows `processors` processors.
  static ControlGroup withCpuQuota(int processors);
  // A group whose processes may hold `bytes` of memory together.
  static ControlGroup withMemoryLimit(int64_t bytes);

  ~ControlGroup();
  ControlGroup(ControlGroup&& other) noexcept;
  ControlGroup(const ControlGroup&) = delete;
  ControlGroup& operator=(const ControlGroup&) = delete;
  ControlGroup& operator=(ControlGroup&&) = delete;

  // Empty when the group was made; else why it was not (no root, no such controller, a
  // controller that takes no such limit).
  const std::string& unavailable() const { return unavailable_; }

  // Moves process `pid` into the group; whether the kernel took it.
  bool add(pid_t pid) const;

  // Runs `measure` in a child process moved into the group before it begins, and gives back its
  // answer (an exit status, 0 to 255); -1 when the group did not take the child.
  int answerInGroup(const std::function<int()>& measure) const;

 private:
  // One limit in each hierarchy's terms: its controller, and the files that set it.
  struct Limit {
    std::string controller;
    std::vector<std::pair<std::string, std::string>> v1, v2;
  };
  explicit ControlGroup(const Limit& limit);

  std::filesystem::path group_;
  std::string members_;  // the file that takes processes: "tasks" (v1) or "cgroup.procs" (v2)
  std::filesystem::path enabledIn_;  // where the controller was enabled, if it was
  std::string controller_;
  std::string unavailable_;
};
