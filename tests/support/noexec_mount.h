#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

// A small file system mounted without the right to run programs (noexec) on an empty folder,
// for as long as it lives. Mounting needs privileges that a test run may not have: `mounted()`
// tells whether it worked, so that the test can skip.
class NoExecMount {
 public:
  explicit NoExecMount(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV,
                       "size=16m") == 0;
  }
  ~NoExecMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  NoExecMount(const NoExecMount&) = delete;
  NoExecMount& operator=(const NoExecMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};
