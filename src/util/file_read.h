#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace sorafumi::util {

// Reads `size` bytes of the open file `fd` from offset `at` (to its end when `size` is -1) in
// blocks, handing each to `take`, and stops early at the end of the file. Reads by position, so
// the descriptor's own offset neither matters nor moves (a writer may share it). A failed read
// throws std::system_error naming `file`.
void readRange(int fd, off_t at, off_t size, const std::filesystem::path& file,
               const std::function<void(std::span<const char> block)>& take);

// Every byte of the open file `fd`, read as above.
std::string readAll(int fd, const std::filesystem::path& file);

// The text of a small file the system keeps (/proc, /sys/fs/cgroup), where it can be read: such
// a file may be missing or unreadable on any machine, which is no error.
std::optional<std::string> systemFileText(const std::filesystem::path& file);

}  // namespace sorafumi::util
