#include "support/tmpfs_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

TmpfsMount::TmpfsMount(std::filesystem::path folder, const std::string& size, unsigned long flags)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags,
                     ("size=" + size).c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void TmpfsMount::fillUp() const {
  const std::filesystem::path filler = folder_ / ".filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A last part page, so that not even a byte is left.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}
