#include "job/work_folder.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

std::string newUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

namespace {

// TMPDIR as POSIX has it, else /tmp. Made absolute so that the folder stays the same place
// whatever the working directory becomes.
std::filesystem::path temporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return std::filesystem::absolute(tmpdir && *tmpdir ? tmpdir : "/tmp");
}

}  // namespace

WorkFolder::WorkFolder() {
  const std::filesystem::path parent = temporaryFolder();
  path_ = parent / ("sorafumi-" + newUuid());
  std::filesystem::create_directories(parent);
  removedOnSignal_ = RemovedOnSignal(path_, [&] {
    // mkdir rather than create_directories: a folder of this name that is already there is
    // someone else's, never ours to use.
    if (::mkdir(path_.c_str(), 0700) != 0)
      throw std::filesystem::filesystem_error("cannot make the work folder", path_,
                                              std::error_code(errno, std::generic_category()));
  });
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
