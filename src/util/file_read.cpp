#include "util/file_read.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "util/errno_error.h"

namespace sorafumi::util {

void readRange(int fd, off_t at, off_t size, const std::filesystem::path& file,
               const std::function<void(std::span<const char> block)>& take) {
  std::array<char, 1 << 16> block;
  while (size != 0) {
    const size_t want =
        size < 0 ? block.size() : static_cast<size_t>(std::min<off_t>(size, block.size()));
    const ssize_t got = ::pread(fd, block.data(), want, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno(file);
    }
    if (got == 0) return;
    take(std::span<const char>(block.data(), static_cast<size_t>(got)));
    at += got;
    if (size > 0) size -= got;
  }
}

std::string readAll(int fd, const std::filesystem::path& file) {
  std::string data;
  readRange(fd, 0, -1, file,
            [&](std::span<const char> bytes) { data.append(bytes.data(), bytes.size()); });
  return data;
}

std::optional<std::string> systemFileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace sorafumi::util
