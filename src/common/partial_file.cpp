#include "common/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void createExclusively(const fs::path& file, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
  }
  ::close(fd);
}

}  // namespace

PartialFile::PartialFile(const fs::path& folder, const std::string& name, mode_t mode) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0;; ++attempt) {
    path_ = folder / ("." + name + ".download-" + std::to_string(random()));
    try {
      removedOnSignal_ = RemovedOnSignal(path_, [&] { createExclusively(path_, mode); });
      return;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt == 100) throw;
    }
  }
}

PartialFile::~PartialFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void PartialFile::moveTo(const fs::path& target) {
  fs::rename(path_, target);
  path_.clear();
  removedOnSignal_.release();
}
