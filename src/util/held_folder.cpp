#include "util/held_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/errno_error.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

HeldFolder::HeldFolder(const fs::path& root, const fs::path& relative) : path_(root) {
  chain_.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!chain_.back()) throwErrno(root);
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    path_ /= part;
    if (part == "..") throwErrno(path_, EINVAL);
    chain_.emplace_back(
        ::openat(fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!chain_.back()) throwErrno(path_);
    names_.push_back(part.string());
  }
}

bool HeldFolder::removeFile(const std::string& name) const {
  return ::unlinkat(fd(), name.c_str(), 0) == 0;
}

void HeldFolder::removeEmptyFolders() const {
  for (size_t i = names_.size(); i > 0; --i) {
    if (::unlinkat(chain_[i - 1].get(), names_[i - 1].c_str(), AT_REMOVEDIR) != 0) return;
  }
}

}  // namespace sorafumi::util
