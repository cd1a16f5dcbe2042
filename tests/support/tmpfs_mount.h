#pragma once

#include <filesystem>
#include <string>

// A small file system (tmpfs) mounted on an empty folder for as long as the value lives: a disk
// that runs full, or one mounted without the right to run programs. Mounting needs privileges
// that a test run may not have: `mounted()` tells whether it worked, so that the test can skip.
class TmpfsMount {
 public:
  // `size` as mount(8) takes it ("16m", "64k"); `flags` such as MS_NOEXEC.
  TmpfsMount(std::filesystem::path folder, const std::string& size, unsigned long flags = 0);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }

  // Takes all the room that is left, as other files filling the disk would.
  void fillUp() const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};
