#include "util/find_program.h"

#include <unistd.h>

#include <filesystem>

namespace sorafumi::util {

std::string findProgram(const std::string& name, std::string_view searchPath,
                        const std::string& fallback) {
  std::string_view dirs = searchPath;
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::error_code ignored;
    const std::filesystem::path candidate =
        std::filesystem::absolute(std::filesystem::path(dir) / name, ignored);
    if (!candidate.empty() && std::filesystem::is_regular_file(candidate, ignored) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return fallback;
}

}  // namespace sorafumi::util
