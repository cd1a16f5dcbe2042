#include "util/temporary_file.h"

#include "util/errno_error.h"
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
#include <utility>

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

// Names must differ between processes started in the same instant, so the generator is seeded
// from the system's entropy in every thread.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return random;
}

// Gives up after this many names that were taken: something is wrong beyond bad luck.
constexpr int kAttempts = 100;

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
// Enough that no other process picks the same name, few enough that a name near the file
// system's limit still takes them.
constexpr size_t kRandomLetters = 12;

// Random characters from kLetters, for names no other process picks.
std::string randomLetters() {
  std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
  std::string text;
  for (size_t i = 0; i < kRandomLetters; ++i) text += kLetters[pick(generator())];
  return text;
}

constexpr std::string_view kUpperHex = "0123456789ABCDEF";

}  // namespace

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

bool isRandomUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : kUpperHex.find(text[i]) == std::string_view::npos) return false;
  }
  return true;
}

bool isTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + kRandomLetters + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return name.substr(prefix.size(), kRandomLetters).find_first_not_of(kLetters) ==
         std::string_view::npos;
}

TemporaryFile::TemporaryFile(const fs::path& folder, std::string_view prefix,
                             std::string_view suffix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    try {
      create(folder / (std::string(prefix) + randomLetters() + std::string(suffix)), mode);
      return;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt == kAttempts) throw;
    }
  }
}

TemporaryFile TemporaryFile::named(const fs::path& path, mode_t mode) {
  TemporaryFile file;
  file.create(path, mode);
  return file;
}

void TemporaryFile::create(const fs::path& path, mode_t mode) {
  // A creation that fails must throw from here, so that the path is never registered: a
  // signal would otherwise remove whatever someone else has under that name. For the same
  // reason the path becomes this file's only once the file is made.
  UniqueFd fd;
  RemovedOnSignal removal(path, [&] {
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) throwErrno(path);
    // Tells a later run that this file is in use, however this run ends.
    try {
      lockOwnFile(fd.get(), path);
    } catch (...) {
      ::unlink(path.c_str());
      throw;
    }
  });
  path_ = path;
  fd_ = std::move(fd);
  removal_ = std::move(removal);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      removal_(std::move(other.removal_)),
      kept_(std::exchange(other.kept_, true)) {}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (kept_ || path_.empty()) return;
  removal_.forgetAfter([&] {
    std::error_code ignored;
    fs::remove(path_, ignored);
  });
}

void TemporaryFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_.get(), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(path_);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void TemporaryFile::keepAs(const fs::path& destination) {
  // A rename that reached the disk before the data could leave an empty file after a crash.
  if (::fsync(fd_.get()) != 0) throwErrno(path_);
  if (::close(fd_.release()) != 0) throwErrno(path_);
  // Under the watcher's hold: an interrupt finds either the temporary file, which it removes,
  // or the finished destination, never a rename half-way through its bookkeeping.
  removal_.forgetAfter([&] {
    if (::rename(path_.c_str(), destination.c_str()) != 0) throwErrno(destination);
  });
  kept_ = true;
}

TemporaryFolder::TemporaryFolder(const fs::path& parent,
                                 const std::function<std::string()>& makeName) {
  fs::create_directories(parent);
  for (int attempt = 0;; ++attempt) {
    path_ = parent / makeName();
    try {
      removal_ = RemovedOnSignal(path_, [&] {
        if (::mkdir(path_.c_str(), 0700) != 0) throwErrno(path_);
      });
      return;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt == kAttempts) throw;
    }
  }
}

TemporaryFolder::~TemporaryFolder() {
  removal_.forgetAfter([&] {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  });
}

}  // namespace sorafumi::util
