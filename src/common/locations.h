#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The well-known places of the program. Each is an absolute path, computed the first time any
// of them is read (under a once-only guard) and kept for the life of the process.
const std::filesystem::path& home();
const std::filesystem::path& supportDir();  // the program's own data: downloader, models
const std::filesystem::path& ytdlpPath();   // the installed downloader executable
const std::filesystem::path& linkOutDir();  // default folder for audio saved from links
const std::filesystem::path& chromeDir();   // Google Chrome's profile folders

// The file name of the downloader build for this system; the release asset of the same name
// is what gets downloaded and checked.
std::string downloaderAssetName();

struct Locations {
  std::filesystem::path home, supportDir, ytdlpPath, linkOutDir, chromeDir;
};

// Environment lookup: the value of a variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The computation behind the accessors above, apart from the process environment so that it
// can be checked with any environment. `accountHome` is asked only when HOME is not set.
Locations computeLocations(const EnvLookup& env, const std::function<std::string()>& accountHome);
