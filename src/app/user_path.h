#pragma once

#include <filesystem>
#include <string>

namespace sorafumi::app {

// A path as the user typed it, with a leading "~" (`home`) or "~name" (that user's home folder)
// expanded (text whose user is unknown stays as it is), made absolute against the current
// folder, with "." and ".." components and a trailing slash removed by text alone (symbolic
// links are not followed).
std::filesystem::path standardUserPath(const std::string& typed, const std::filesystem::path& home);

// Where `path` names one of this process's own descriptors (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N, as `sorafumi /dev/stdin < talk.wav` gives it) and that descriptor holds a
// regular file: the file's own path, which the converter, sharing none of our descriptors, can
// open, and beside which the document goes, as for the file typed by its name. Any other path
// (a pipe or terminal on the descriptor included, whose cause the job names) as it is. Throws
// Failure for a regular file that no name reaches any more (removed, or renamed since it was
// opened).
std::filesystem::path redirectedFile(const std::filesystem::path& path);

}  // namespace sorafumi::app
