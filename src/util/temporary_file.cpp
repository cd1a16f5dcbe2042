#include "util/temporary_file.h"

#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

[[noreturn]] void throwErrno(int error, const fs::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// Names must differ between processes started in the same instant, so the generator is seeded
// from the system's entropy in every thread.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return random;
}

// Gives up after this many names that were taken: something is wrong beyond bad luck.
constexpr int kAttempts = 100;

}  // namespace

std::string randomLetters(size_t count) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += letters[pick(generator())];
  return text;
}

std::string randomUuid() {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = generator()();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

TemporaryFile::TemporaryFile(const fs::path& folder, std::string_view prefix,
                             std::string_view suffix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    path_ = folder / (std::string(prefix) + randomLetters(12) + std::string(suffix));
    try {
      // A creation that fails must throw from here, so that the path is never registered:
      // a signal would otherwise remove whatever someone else has under that name.
      removal_ = RemovedOnSignal(path_, [&] {
        fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd_) throwErrno(errno, path_);
        // Tells a later run that this file is in use, however this run ends.
        tryLockFd(fd_.get());
      });
      return;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt == kAttempts) throw;
    }
  }
}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!kept_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

void TemporaryFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, path_);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void TemporaryFile::keepAs(const fs::path& destination) {
  // A rename that reached the disk before the data could leave an empty file after a crash.
  if (::fsync(fd_.get()) != 0) throwErrno(errno, path_);
  if (::close(fd_.release()) != 0) throwErrno(errno, path_);
  if (::rename(path_.c_str(), destination.c_str()) != 0) throwErrno(errno, destination);
  kept_ = true;
  removal_.release();
}

TemporaryFolder::TemporaryFolder(const fs::path& parent,
                                 const std::function<std::string()>& makeName) {
  fs::create_directories(parent);
  for (int attempt = 0;; ++attempt) {
    path_ = parent / makeName();
    try {
      removal_ = RemovedOnSignal(path_, [&] {
        if (::mkdir(path_.c_str(), 0700) != 0) {
          throw fs::filesystem_error("cannot make the folder", path_,
                                     std::error_code(errno, std::generic_category()));
        }
      });
      return;
    } catch (const fs::filesystem_error& error) {
      if (error.code() != std::errc::file_exists || attempt == kAttempts) throw;
    }
  }
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace sorafumi::util
