#pragma once

#include <filesystem>
#include <string>

namespace sorafumi::app {

// A path as the user typed it, with a leading "~" (`home`) or "~name" (that user's home folder)
// expanded; text whose user is unknown stays as it is.
std::string expandTilde(const std::string& typed, const std::filesystem::path& home);

// The typed path with its tilde expanded, made absolute against the current folder.
std::filesystem::path absoluteUserPath(const std::string& typed, const std::filesystem::path& home);

// As absoluteUserPath, with "." and ".." components and a trailing slash removed by text alone
// (symbolic links are not followed).
std::filesystem::path standardUserPath(const std::string& typed, const std::filesystem::path& home);

}  // namespace sorafumi::app
