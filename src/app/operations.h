#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/settings.h"
#include "job/process.h"

namespace sorafumi::app {

// What the run driver needs of the rest of the program. The executable wires the real
// operations; tests wire recording stand-ins to drive every branch of the driver.
struct Operations {
  // Returns once Japanese recognition can be used, with the loaded recogniser, which the
  // driver keeps until the run ends; may print; throws on failure.
  std::function<job::Recogniser()> prepareJapanese;
  // Installs the downloader (afresh when `force`); may print; throws on failure.
  std::function<void(bool force)> ensureDownloader;
  // Standard output of the installed downloader's "--version", untrimmed; never throws.
  std::function<std::string()> downloaderVersion;
  // Saves the audio behind `link` into `outDir` (creating it) and returns the saved file.
  std::function<std::filesystem::path(const std::string& link, const std::filesystem::path& outDir)>
      fetchFromLink;
  // Transcribes `file` with `recognise` into a document in the existing folder `outDir`;
  // prints its own lines.
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& outDir,
                     const std::optional<std::string>& link, const job::Recogniser& recognise)>
      process;
};

// The program's real operations, working with `settings`, which must outlive them.
Operations realOperations(const Settings& settings);

}  // namespace sorafumi::app
