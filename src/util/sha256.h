#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace sorafumi::util {

// The SHA-256 digest of every byte of `file`, as 64 lowercase hexadecimal digits. The file is
// read in small blocks, so its size does not matter. A file that cannot be read throws
// std::system_error naming it.
std::string sha256Hex(const std::filesystem::path& file);

// The same over the file open at `fd`, read from its first byte whatever the descriptor's
// position; `file` names it in errors.
std::string sha256Hex(int fd, const std::filesystem::path& file);

// The SHA-256 digest of `bytes`, as 64 lowercase hexadecimal digits.
std::string sha256OfBytes(std::string_view bytes);

// A SHA-256 digest taken piece by piece, for data never held whole.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // The digest of everything added, as 64 lowercase hexadecimal digits. Call once.
  std::string hex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// What identifies the content of `file` without reading all of it: its size and the SHA-256
// of its first and last MiB, as "size:digest". A moved or renamed file keeps it; a file of
// many gigabytes costs two reads. Throws std::system_error naming the file when it cannot be
// read.
std::string contentFingerprint(const std::filesystem::path& file);

}  // namespace sorafumi::util
