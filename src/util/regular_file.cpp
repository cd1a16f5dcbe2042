#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace sorafumi::util {

namespace {

int notRegular(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return ELOOP;
  return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// Closes `fd` first, so that nothing the closing does can change the error given.
UniqueFd refused(UniqueFd& fd, int error) {
  fd.reset();
  errno = error;
  return UniqueFd();
}

}  // namespace

UniqueFd openRegularFileAt(int folder, const std::filesystem::path& name, int flags, mode_t mode) {
  UniqueFd fd;
  // Looked at first, so that a device is never opened at all (opening one can act on it); the
  // descriptor's own status then rules out anything swapped in meanwhile.
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(named.st_mode)) {
    return refused(fd, notRegular(named));
  }
  fd = UniqueFd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return fd;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return refused(fd, errno);
  if (!S_ISREG(opened.st_mode)) return refused(fd, notRegular(opened));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return refused(fd, errno);
  }
  return fd;
}

UniqueFd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
  return openRegularFileAt(AT_FDCWD, path, flags, mode);
}

}  // namespace sorafumi::util
