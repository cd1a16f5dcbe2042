#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/errno_error.h"
#include "util/file_read.h"
#include "util/signal_cleanup.h"
#include "util/unique_fd.h"

namespace sorafumi::util {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// Errors name the document the user asked for, not the hidden temporary file beside it.
template <typename Step>
void naming(const std::filesystem::path& destination, Step step) {
  try {
    step();
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), destination.string());
  }
}

// A second name `to` for the file `existing` of the folder `folder` (a descriptor, or
// AT_FDCWD), made only where nothing is; errno tells why not.
bool linkWithoutReplacing(int folder, const std::filesystem::path& existing,
                          const std::filesystem::path& to) {
  bool made = false;
  int error = 0;
  // Under the watcher's hold, like any rename into place: an interrupt finds the name made or
  // not, never half of the bookkeeping around it.
  unlessInterrupted([&] {
    made = ::linkat(folder, existing.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
    error = errno;
  });
  errno = error;
  return made;
}

// Whether a failed link means only that this file system keeps no second names (another file
// system, FAT, some network shares), so that a copy will do.
bool linksUnavailable(int error) {
  return error == EXDEV || error == EPERM || error == EOPNOTSUPP || error == EMLINK;
}

void copyWithoutReplacing(int folder, const std::filesystem::path& from,
                          const std::filesystem::path& to, std::string_view temporaryPrefix) {
  const UniqueFd source(::openat(folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!source || ::fstat(source.get(), &status) != 0) throwErrno(from);
  TemporaryFile copy(to.parent_path(), temporaryPrefix, kTemporarySuffix, status.st_mode & 07777);
  naming(to, [&] {
    readRange(source.get(), 0, -1, from, [&](std::span<const char> block) {
      copy.write(std::string_view(block.data(), block.size()));
    });
    // A name that reached the disk before the data could leave an empty file after a crash.
    if (::fsync(copy.fd()) != 0) throwErrno(copy.path());
  });
  // The copy's temporary name goes with `copy`; `to` keeps the data.
  if (!linkWithoutReplacing(AT_FDCWD, copy.path(), to)) throwErrno(to);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination, std::string_view temporaryPrefix,
                       mode_t mode) try
    : destination_(destination),
      temporary_(destination_.parent_path(), temporaryPrefix, kTemporarySuffix, mode) {
} catch (const std::system_error& error) {
  throw std::system_error(error.code(), destination.string());
}

void AtomicFile::setPermissions(mode_t mode) {
  if (::fchmod(temporary_.fd(), mode) != 0) throwErrno(destination_);
}

void AtomicFile::write(std::string_view data) {
  naming(destination_, [&] { temporary_.write(data); });
}

void AtomicFile::commit() {
  naming(destination_, [&] { temporary_.keepAs(destination_); });
}

bool isAtomicTemporary(std::string_view name, std::string_view temporaryPrefix) {
  return isTemporaryName(name, temporaryPrefix, kTemporarySuffix);
}

void writeFileAtomically(const std::filesystem::path& destination, std::string_view text,
                         std::string_view temporaryPrefix, mode_t mode) {
  AtomicFile file(destination, temporaryPrefix, mode);
  file.write(text);
  file.commit();
}

void addWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string_view temporaryPrefix) {
  addWithoutReplacingAt(AT_FDCWD, from, to, temporaryPrefix);
}

void addWithoutReplacingAt(int folder, const std::filesystem::path& from,
                           const std::filesystem::path& to, std::string_view temporaryPrefix) {
  if (!linkWithoutReplacing(folder, from, to)) {
    if (!linksUnavailable(errno)) throwErrno(to);
    copyWithoutReplacing(folder, from, to, temporaryPrefix);
  }
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view temporaryPrefix) {
  addWithoutReplacing(from, to, temporaryPrefix);
  unlessInterrupted([&] { ::unlink(from.c_str()); });
}

}  // namespace sorafumi::util
