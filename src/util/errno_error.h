#pragma once

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace sorafumi::util {

// The platform's error for a failed call on `path`: std::system_error whose code is `error`
// (errno by default) and whose text names the path, "path: reason".
[[noreturn]] inline void throwErrno(const std::filesystem::path& path, int error = errno) {
  throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace sorafumi::util
