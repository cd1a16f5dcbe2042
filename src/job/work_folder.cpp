#include "job/work_folder.h"

namespace sorafumi::job {

util::TemporaryFolder makeWorkFolder(const std::filesystem::path& tempDir) {
  return util::TemporaryFolder(tempDir, [] { return "sorafumi-" + util::randomUuid(); });
}

}  // namespace sorafumi::job
