#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace {

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// A name beside the destination that no other writer picks: hidden, with random letters so that
// two writers never share a temporary file, and short, so that a destination whose name is
// near the file system's limit still gets one.
std::filesystem::path temporaryName(const std::filesystem::path& destination) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  std::string name = ".sorafumi-";
  for (int i = 0; i < 12; ++i) name += letters[pick(random)];
  return destination.parent_path() / (name + ".tmp");
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path destination) : destination_(std::move(destination)) {
  for (int attempt = 0;; ++attempt) {
    temporary_ = temporaryName(destination_);
    int error = 0;
    removedOnSignal_ = RemovedOnSignal(temporary_, [&] {
      // O_EXCL: never write through a file (or link) that someone else put there.
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0) error = errno;
    });
    if (fd_ >= 0) return;
    removedOnSignal_.release();
    if (error != EEXIST || attempt == 100) throwErrno(error, destination_);
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void AtomicFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, destination_);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void AtomicFile::commit() {
  // A rename that reached the disk before the data could leave an empty document after a
  // crash; fsync first.
  if (::fsync(fd_) != 0) throwErrno(errno, destination_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throwErrno(errno, destination_);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throwErrno(errno, destination_);
  committed_ = true;
}

void writeFileAtomically(const std::filesystem::path& destination, std::string_view text) {
  AtomicFile file(destination);
  file.write(text);
  file.commit();
}
