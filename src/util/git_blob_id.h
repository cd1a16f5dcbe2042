#pragma once

#include <string>
#include <string_view>

namespace sorafumi::util {

// The id git gives a file of `bytes` (the SHA-1 of "blob <size>\0" and the bytes), as 40
// lowercase hexadecimal digits: what a git host states for a file it does not keep in LFS.
std::string gitBlobId(std::string_view bytes);

}  // namespace sorafumi::util
