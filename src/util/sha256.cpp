#include "util/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "util/unique_fd.h"

namespace sorafumi::util {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void throwReadError(int error, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), "cannot read " + file.string());
}

}  // namespace

std::string sha256Hex(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwReadError(errno, file);
  return sha256Hex(fd.get(), file);
}

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Context newContext() {
  Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return context;
}

void update(EVP_MD_CTX* context, const void* data, size_t size) {
  if (EVP_DigestUpdate(context, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string finish(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 finalisation failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

// Hashes `size` bytes of `fd` from `at` on.
void updateFrom(EVP_MD_CTX* context, int fd, off_t at, off_t size,
                const std::filesystem::path& file) {
  std::array<unsigned char, 1 << 16> block;
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<off_t>(size, block.size()));
    const ssize_t got = ::pread(fd, block.data(), want, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwReadError(errno, file);
    }
    if (got == 0) break;
    update(context, block.data(), static_cast<size_t>(got));
    at += got;
    size -= got;
  }
}

}  // namespace

std::string sha256OfBytes(std::string_view bytes) {
  const Context context = newContext();
  update(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

std::string contentFingerprint(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwReadError(errno, file);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwReadError(errno, file);
  constexpr off_t kSpan = 1 << 20;
  const Context context = newContext();
  const off_t head = std::min<off_t>(info.st_size, kSpan);
  updateFrom(context.get(), fd.get(), 0, head, file);
  const off_t tailStart = std::max<off_t>(head, info.st_size - kSpan);
  updateFrom(context.get(), fd.get(), tailStart, info.st_size - tailStart, file);
  return std::to_string(info.st_size) + ":" + finish(context.get());
}

std::string sha256Hex(int fd, const std::filesystem::path& file) {
  const Context context = newContext();
  std::array<unsigned char, 1 << 16> block;
  for (off_t at = 0;;) {
    // pread: the caller may still be writing through the same descriptor.
    const ssize_t got = ::pread(fd, block.data(), block.size(), at);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwReadError(errno, file);
    }
    if (got == 0) break;
    at += got;
    update(context.get(), block.data(), static_cast<size_t>(got));
  }
  return finish(context.get());
}

}  // namespace sorafumi::util
