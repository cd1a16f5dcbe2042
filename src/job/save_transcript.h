#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorafumi::job {

// Writes the Markdown transcript of `input` into the existing folder `outDir` and then prints
// the completion line. The file is named after the input without its last extension, plus
// "_文字起こし.md"; an existing file of that name is replaced. Its heading shows that name as
// one line of valid UTF-8 (ill-formed bytes as U+FFFD, control characters as spaces); the
// header names the link (when given) and the length (`duration` seconds); the transcript lines
// follow unchanged, one per line. The write is atomic: on failure the std::system_error goes on
// unchanged, nothing is printed, and a former document stays as it was. `started` is when the job
// began; the completion line reports the whole seconds since then.
void saveTranscript(const std::filesystem::path& input, const std::filesystem::path& outDir,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started);

}  // namespace sorafumi::job
