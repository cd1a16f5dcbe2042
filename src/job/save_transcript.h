#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorafumi::job {

// Where the document of `input` goes in `outDir`: the input's name without its last extension
// plus "_文字起こし.md", or, when `taken` holds that path (this run wrote it already for
// another input), the same name with "_2", "_3" … before ".md", the first one not taken.
std::filesystem::path documentPath(const std::filesystem::path& input,
                                   const std::filesystem::path& outDir,
                                   const std::set<std::filesystem::path>& taken);

// Makes sure a document can be written at `destination` before any work is spent on it: its
// name fits the file system and its folder takes new files. Throws std::system_error with the
// cause (a name too long, a folder that is not writable, …) naming the destination. Leaves
// nothing behind.
void checkDocumentPlace(const std::filesystem::path& destination);

// Writes the Markdown transcript of `input` to `destination` and then prints the completion
// line; an existing file there is replaced. Its heading shows the input's name without its
// last extension as one line of valid UTF-8 (ill-formed bytes as U+FFFD, control characters as
// spaces); the header names the link (when given) and the length (`duration` seconds); the
// transcript lines follow unchanged, one per line. The write is atomic: on failure the
// std::system_error goes on unchanged, nothing is printed, and a former document stays as it
// was. `started` is when
// the job began; the completion line reports the whole seconds since then.
void saveTranscript(const std::filesystem::path& destination, const std::filesystem::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started);

}  // namespace sorafumi::job
