#include "document/replace_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "document/storage_trouble.h"
#include "util/file_identity.h"
#include "util/regular_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

// In a folder with the sticky bit (/tmp, a shared folder made with chmod 1777) only the file's
// owner, the folder's owner and root may replace a file: the final rename would fail.
bool ownersMayReplace(const fs::path& destination, const struct stat& existing) {
  struct stat folder {};
  if (::stat(destination.parent_path().c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
    return true;
  const uid_t me = ::geteuid();
  return me == 0 || me == existing.st_uid || me == folder.st_uid;
}

// Whether the document open at `fd` may be replaced by this input's: unless the records say
// that only other inputs made it. Without records, no document is known, and none may be
// replaced.
bool mayBeThisInputs(int fd, const fs::path& document, Origins& origins) {
  if (!origins.record) return false;
  std::string digest;
  try {
    digest = util::sha256Hex(fd, document);
  } catch (const std::system_error&) {
    return false;  // a document that cannot be read cannot be known
  }
  try {
    return recordedMaker(origins.folder, digest, origins.record->input(), document) !=
           Maker::anotherInput;
  } catch (const std::exception& why) {
    if (!origins.trouble) origins.trouble = storageTrouble(why);
    return false;
  }
}

}  // namespace

Origins beginOrigin(const fs::path& folder, const fs::path& input) {
  Origins origins{folder, std::nullopt, std::nullopt};
  try {
    origins.record.emplace(folder, originName(input));
  } catch (const std::exception& why) {
    origins.trouble = storageTrouble(why);
  }
  return origins;
}

bool mayReplace(const fs::path& destination, const NamingRules& rules, Origins& origins,
                std::optional<mode_t>& permissions) {
  const util::UniqueFd fd = util::openRegularFile(destination, O_RDONLY);
  if (!fd) return errno == ENOENT;
  struct stat existing {};
  if (::fstat(fd.get(), &existing) != 0) return false;
  // Another run's document, written while this one ran: it overlapped this run, so this run
  // cannot be the later of the two.
  if (util::lastChange(existing) >= rules.runStarted) return false;
  // Its owner took the right to write away: kept as it is, whoever made it.
  if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (!ownersMayReplace(destination, existing)) return false;
  if (!mayBeThisInputs(fd.get(), destination, origins)) return false;
  permissions = existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  return true;
}

}  // namespace sorafumi::document
