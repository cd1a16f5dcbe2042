#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sorafumi::util {

// What tells one version of a file from another without reading it. A file rewritten in place
// changes its size or times; one replaced by another changes its inode. Status changes count
// too (a rename, a chmod), since nobody can set them back by hand the way `touch` sets the
// modification time.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since the epoch
  int64_t changedNs = 0;

  bool operator==(const FileIdentity&) const = default;

  // One line of decimal numbers, read back by parse().
  std::string text() const;
  static std::optional<FileIdentity> parse(const std::string& text);
};

// The identity of what `status` describes.
FileIdentity identityOf(const struct stat& status);

// The identity of the file at `path` (links followed); nothing when it cannot be looked at.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// When the file `status` describes was last written or had its status changed, whichever is
// later.
std::chrono::system_clock::time_point lastChange(const struct stat& status);

// The time as the file system stamps a file written now. Linux stamps files with a clock that
// lags the precise one by up to a tick, so a file written just after a precise reading could
// carry an earlier time; this reading never lies after the stamp of a file written later.
std::chrono::system_clock::time_point fileClockNow();

}  // namespace sorafumi::util
