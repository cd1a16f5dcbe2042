#include "app/user_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

#include "common/failure.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::app {

namespace {

// A path as the user typed it, with a leading "~" (`home`) or "~name" (that user's home folder)
// expanded; text whose user is unknown stays as it is.
std::string expandTilde(const std::string& typed, const fs::path& home) {
  if (typed.empty() || typed[0] != '~') return typed;
  const size_t slash = typed.find('/');
  const std::string user =
      typed.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : typed.substr(slash);
  std::string base;
  if (user.empty()) {
    base = home.string();
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return typed;
    base = found->pw_dir;
  }
  // "~/" on a home of "/" must not give "//".
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/" && !rest.empty()) return rest;
  return base + rest;
}

// The typed path with its tilde expanded, made absolute against the current folder.
fs::path absoluteUserPath(const std::string& typed, const fs::path& home) {
  const std::string expanded = expandTilde(typed, home);
  if (expanded.empty()) return fs::current_path();
  return fs::absolute(expanded);
}

}  // namespace

fs::path standardUserPath(const std::string& typed, const fs::path& home) {
  fs::path path = absoluteUserPath(typed, home).lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last component.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

#if defined(__linux__)
namespace {

// The descriptor that `path` names by one of the system's names for a process's own
// descriptors; nothing for any other path.
std::optional<int> ownDescriptor(const fs::path& path) {
  const std::string text = path.string();
  if (text == "/dev/stdin") return 0;
  for (const std::string& folder :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
        std::string("/proc/thread-self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (!text.starts_with(folder)) continue;
    const std::optional<int> fd =
        util::wholeNumber<int>(std::string_view(text).substr(folder.size()));
    if (fd && *fd >= 0) return fd;
  }
  return std::nullopt;
}

}  // namespace
#endif

fs::path redirectedFile(const fs::path& path) {
#if defined(__linux__)
  const std::optional<int> fd = ownDescriptor(path);
  struct stat held {};
  if (!fd || ::fstat(*fd, &held) != 0 || !S_ISREG(held.st_mode)) return path;
  // The system keeps the path the file was opened by; it is the file's only while it still
  // leads to the very same file.
  std::error_code error;
  const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(*fd), error);
  struct stat named {};
  if (!error && target.is_absolute() && ::stat(target.c_str(), &named) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    return target;
  throw Failure(
      "ファイルを開けませんでした（リダイレクトで渡されたファイルが、もうどの名前でも見つかりま"
      "せん。ファイルの名前をそのまま渡してください）");
#else
  return path;
#endif
}

}  // namespace sorafumi::app
