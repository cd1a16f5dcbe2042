#include "job/work_folder.h"

#include "common/program_name.h"

namespace sorafumi::job {

namespace {

constexpr const char* kLockName = "lock";

const std::string kPrefix = std::string(kProgramName) + "-";

bool isWorkFolderName(std::string_view name) {
  return name.starts_with(kPrefix) && util::isRandomUuid(name.substr(kPrefix.size()));
}

}  // namespace

WorkFolder::WorkFolder(const std::filesystem::path& tempDir)
    : folder_(tempDir, [] { return kPrefix + util::randomUuid(); }),
      lock_(util::FileLock::lock(folder_.path() / kLockName, true)) {}

void removeAbandonedWorkFolders(const std::filesystem::path& tempDir) {
  // A minute covers the moment between making a folder and locking it.
  util::removeUnlocked(
      tempDir, isWorkFolderName,
      [](const std::filesystem::path& folder) { return folder / kLockName; },
      std::chrono::minutes(1));
}

}  // namespace sorafumi::job
