#include "util/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "util/errno_error.h"
#include "util/file_identity.h"
#include "util/file_read.h"
#include "util/unique_fd.h"

namespace sorafumi::util {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string sha256Hex(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno(file);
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

}  // namespace

Sha256::Sha256() : context_(newContext().release(), EVP_MD_CTX_free) {}

void Sha256::add(std::string_view bytes) {
  update(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  return finish(context_.get());
}

std::string sha256OfBytes(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.hex();
}

std::string contentFingerprint(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno(file);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(file);
  constexpr off_t kSpan = 1 << 20;
  const Context context = newContext();
  const auto hash = [&](std::span<const char> block) {
    update(context.get(), block.data(), block.size());
  };
  const off_t head = std::min<off_t>(info.st_size, kSpan);
  readRange(fd.get(), 0, head, file, hash);
  const off_t tailStart = std::max<off_t>(head, info.st_size - kSpan);
  readRange(fd.get(), tailStart, info.st_size - tailStart, file, hash);
  return std::to_string(info.st_size) + ":" + finish(context.get());
}

std::string sha256Hex(int fd, const std::filesystem::path& file) {
  const Context context = newContext();
  // By position: the caller may still be writing through the same descriptor.
  readRange(fd, 0, -1, file, [&](std::span<const char> block) {
    update(context.get(), block.data(), block.size());
  });
  return finish(context.get());
}

}  // namespace sorafumi::util
