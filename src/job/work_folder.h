#pragma once

#include <filesystem>

#include "common/signal_cleanup.h"

// The private folder of one job: "sorafumi-" + a new random UUID (upper-case, 36 characters)
// inside the temporary folder (TMPDIR when set), created with any missing parents and readable
// by its owner only, since it holds the user's audio. The destructor removes it with all it
// holds, ignoring errors; SIGINT/SIGTERM remove it too (see signal_cleanup.h).
// Throws std::filesystem::filesystem_error when the folder cannot be made.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  RemovedOnSignal removedOnSignal_;
};

// A new random (version 4) UUID in its standard text form, upper-case.
std::string newUuid();
