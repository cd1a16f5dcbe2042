#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/file_lock.h"
#include "util/temporary_file.h"

namespace sorafumi::job {

// The private folder of one job: "sorafumi-" + a new random UUID (upper-case, 36 characters)
// inside `tempDir`, created with any missing parents and readable by its owner only, since it
// holds the user's audio. It goes with everything in it when the value does, and when the run
// is interrupted. A lock on the file "lock" inside it tells other runs that it is in use.
// Throws std::system_error when the folder cannot be made.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& tempDir);
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  util::TemporaryFolder folder_;
  util::FileLock lock_;
};

// Removes the work folders in `tempDir` that are nobody's any more: left by runs that were
// killed before they could clean up (their lock is free) and older than a minute.
void removeAbandonedWorkFolders(const std::filesystem::path& tempDir);

}  // namespace sorafumi::job
