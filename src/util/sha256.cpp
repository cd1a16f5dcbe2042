#include "util/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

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

std::string sha256Hex(int fd, const std::filesystem::path& file) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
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
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
      throw std::runtime_error("SHA-256 update failed");
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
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

}  // namespace sorafumi::util
