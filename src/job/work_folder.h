#pragma once

#include <filesystem>

#include "util/temporary_file.h"

namespace sorafumi::job {

// The private folder of one job: "sorafumi-" + a new random UUID (upper-case, 36 characters)
// inside `tempDir`, created with any missing parents and readable by its owner only, since it
// holds the user's audio. It goes with everything in it when the value does, and when the run
// is interrupted. Throws std::filesystem::filesystem_error when the folder cannot be made.
util::TemporaryFolder makeWorkFolder(const std::filesystem::path& tempDir);

}  // namespace sorafumi::job
