#pragma once

#include <filesystem>
#include <string>

// The SHA-256 digest of every byte of `file`, as 64 lowercase hexadecimal digits. The file is
// read in small blocks, so its size does not matter. A file that cannot be read throws
// std::system_error naming it.
std::string sha256Hex(const std::filesystem::path& file);
