#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace sorafumi::util {

// A folder below `root`, reached one part of its path at a time without following a symbolic
// link anywhere below `root`, and held open: what is read, linked or removed through it happens
// in that very folder and its parents, whatever others rename or link into their places
// meanwhile. For folders that others may write into while the program works in them.
class HeldFolder {
 public:
  // Opens `root` (as the caller names it), then each part of `relative`, which must hold no "."
  // or "..". Throws std::system_error naming the part's path: ELOOP or ENOTDIR where a link or
  // something other than a folder stands, ENOENT where nothing does.
  HeldFolder(const std::filesystem::path& root, const std::filesystem::path& relative);

  int fd() const { return chain_.back().get(); }
  // The folder's path as it was opened; for messages only.
  const std::filesystem::path& path() const { return path_; }

  // Removes the file `name` of this folder (never a folder, nothing followed). Whether it
  // went; errno says why not.
  bool removeFile(const std::string& name) const;

  // Removes this folder and then each folder above it, up to but not `root`, for as long as
  // they are empty.
  void removeEmptyFolders() const;

 private:
  std::filesystem::path path_;
  std::vector<UniqueFd> chain_;     // `root`, then each part of `relative`
  std::vector<std::string> names_;  // each part of `relative`, by which its parent holds it
};

}  // namespace sorafumi::util
