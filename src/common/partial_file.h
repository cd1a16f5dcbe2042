#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/signal_cleanup.h"

// A file being downloaded: made new beside its final place (so that putting it there is one
// atomic rename), removed again unless it was put in place, also when the run is interrupted.
class PartialFile {
 public:
  // Creates an empty file with a fresh hidden name derived from `name` in `folder` (which must
  // exist) with permission bits `mode`. Throws std::system_error when it cannot.
  PartialFile(const std::filesystem::path& folder, const std::string& name, mode_t mode);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Renames the file over `target` in one step, so that `target` never goes missing, and gives
  // up ownership of it.
  void moveTo(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  RemovedOnSignal removedOnSignal_;
};
