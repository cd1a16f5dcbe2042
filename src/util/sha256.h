#pragma once

#include <filesystem>
#include <string>

namespace sorafumi::util {

// The SHA-256 digest of every byte of `file`, as 64 lowercase hexadecimal digits. The file is
// read in small blocks, so its size does not matter. A file that cannot be read throws
// std::system_error naming it.
std::string sha256Hex(const std::filesystem::path& file);

// The same over the file open at `fd`, read from its first byte whatever the descriptor's
// position; `file` names it in errors.
std::string sha256Hex(int fd, const std::filesystem::path& file);

}  // namespace sorafumi::util
