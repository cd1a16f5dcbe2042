#pragma once

#include <filesystem>

namespace sorafumi::audio {

// Returns when `input` is a file this process can open and read; otherwise throws Failure
// naming the cause: a folder on the way that may not be entered, a file that may not be read,
// a folder given instead of a file, or the platform's description of any other error. Reads
// at most one byte; never blocks on a named pipe.
void requireReadable(const std::filesystem::path& input);

}  // namespace sorafumi::audio
