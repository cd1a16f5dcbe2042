#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace sorafumi::util {

bool tryLockFd(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<FileLock> FileLock::tryLock(const fs::path& path, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) throw std::system_error(errno, std::generic_category(), path.string());
  if (!tryLockFd(fd.get())) return std::nullopt;
  return FileLock(std::move(fd));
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
    const auto changed = fs::last_write_time(entry, ignored);
    if (ignored || now - changed < minAge) continue;
    // Holding the lock while removing keeps a run that starts to use the same name from
    // finding half of it gone.
    const UniqueFd lock(::open(lockOf(entry).c_str(), O_RDONLY | O_CLOEXEC));
    if (lock && !tryLockFd(lock.get())) continue;
    fs::remove_all(entry, ignored);
  }
}

}  // namespace sorafumi::util
