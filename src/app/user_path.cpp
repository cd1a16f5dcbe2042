#include "app/user_path.h"

#include <pwd.h>

#include <vector>

namespace fs = std::filesystem;

namespace sorafumi::app {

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

fs::path absoluteUserPath(const std::string& typed, const fs::path& home) {
  const std::string expanded = expandTilde(typed, home);
  if (expanded.empty()) return fs::current_path();
  return fs::absolute(expanded);
}

fs::path standardUserPath(const std::string& typed, const fs::path& home) {
  fs::path path = absoluteUserPath(typed, home).lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last component.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

}  // namespace sorafumi::app
