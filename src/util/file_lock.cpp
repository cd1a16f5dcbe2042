#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "util/errno_error.h"
#include "util/regular_file.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

bool tryLockFd(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void lockOwnFile(int fd, const fs::path& file) {
  // Judging a file takes a run a few system calls; this is plenty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (tryLockFd(fd)) return;
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) return;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
      throwErrno(file, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FileLock FileLock::lock(const fs::path& path, bool create) {
  UniqueFd fd = openRegularFile(path, O_RDWR | (create ? O_CREAT : 0), 0600);
  if (!fd) throwErrno(path);
  lockOwnFile(fd.get(), path);
  return FileLock(std::move(fd));
}

bool stillNamed(int fd, const fs::path& path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void removeUnlocked(const fs::path& folder, const std::function<bool(const std::string&)>& ours,
                    const std::function<fs::path(const fs::path&)>& lockOf,
                    std::chrono::seconds minAge) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path entry = it->path();
    if (!ours(entry.filename().string())) continue;
    std::error_code ignored;
    // The program never makes links: one with a name of ours was put there by someone else.
    if (it->is_symlink(ignored) || ignored) continue;
    const auto changed = fs::last_write_time(entry, ignored);
    if (ignored || now - changed < minAge) continue;
    // Holding the lock while removing keeps a run that starts to use the same name from
    // finding half of it gone.
    const fs::path lockFile = lockOf(entry);
    const UniqueFd lock = openRegularFile(lockFile, O_RDONLY);
    // Only a lock file that is not there is free; one that cannot be opened (another user's, or
    // anything but a regular file, such as a named pipe that would never answer) cannot be
    // judged.
    if (!lock && errno != ENOENT) continue;
    if (lock && (!tryLockFd(lock.get()) || !stillNamed(lock.get(), lockFile))) continue;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace sorafumi::util
