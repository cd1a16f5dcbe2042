#pragma once

#include <filesystem>

namespace sorafumi::audio {

// Returns when `input` is a regular file this process can open and read that is not empty;
// otherwise throws Failure naming the cause: a folder on the way that may not be entered, a
// folder given instead of a file, a pipe, device or socket (judged without opening it, so that
// neither this process blocks nor a program writing into it is disturbed), a file that may not
// be read, an empty file, or the platform's description of any other error. Reads at most one
// byte of a regular file.
void requireReadable(const std::filesystem::path& input);

}  // namespace sorafumi::audio
