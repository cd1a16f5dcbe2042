#include "job/work_folder.h"

#include <regex>

namespace sorafumi::job {

namespace {

constexpr const char* kLockName = "lock";

}  // namespace

WorkFolder::WorkFolder(const std::filesystem::path& tempDir)
    : folder_(tempDir, [] { return "sorafumi-" + util::randomUuid(); }),
      lock_(util::FileLock::lock(folder_.path() / kLockName, true)) {}

void removeAbandonedWorkFolders(const std::filesystem::path& tempDir) {
  static const std::regex name(
      "sorafumi-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  // A minute covers the moment between making a folder and locking it.
  util::removeUnlocked(
      tempDir, [](const std::string& entry) { return std::regex_match(entry, name); },
      [](const std::filesystem::path& folder) { return folder / kLockName; },
      std::chrono::minutes(1));
}

}  // namespace sorafumi::job
