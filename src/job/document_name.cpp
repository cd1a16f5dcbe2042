#include "job/document_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <system_error>

#include "common/program_name.h"
#include "common/say.h"
#include "job/storage_trouble.h"
#include "util/atomic_file.h"
#include "util/file_identity.h"
#include "util/file_lock.h"
#include "util/letter_case.h"
#include "util/regular_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// What runs leave beside a document while they make it: its temporary file
// (".sorafumi-" + letters + ".tmp", util::AtomicFile) and the claim on its name
// (".sorafumi-" + a digest of the name + ".claim"), both short whatever the document's name, so
// that a name near the file system's limit still gets them.
const std::string kTemporaryPrefix = std::string(".") + kProgramName + "-";

bool isDocumentTemporary(const std::string& name) {
  static const std::regex pattern("\\" + kTemporaryPrefix + R"([a-z0-9]{12,16}\.(tmp|claim))");
  return std::regex_match(name, pattern);
}

// Runs must agree on a claim's name byte for byte: on a file system that takes "Rec" and "rec"
// for one name, a lock taken through one spelling is not seen through the other (exfat-fuse
// gives each spelling a file of its own in memory), so the name is folded first.
fs::path claimPath(const fs::path& destination, bool ignoresCase) {
  const std::string name = destination.filename().string();
  return destination.parent_path() /
         (kTemporaryPrefix +
          util::sha256OfBytes(ignoresCase ? util::upperCase(name) : name).substr(0, 16) + ".claim");
}

void requireNameFits(const fs::path& destination) {
  errno = 0;
  const long longest = ::pathconf(destination.parent_path().c_str(), _PC_NAME_MAX);
  if (longest < 0 && errno != 0) {
    throw std::system_error(errno, std::generic_category(), destination.string());
  }
  if (longest > 0 && destination.filename().string().size() > static_cast<size_t>(longest)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), destination.string());
  }
}

// In a folder with the sticky bit (/tmp, a shared folder made with chmod 1777) only the file's
// owner, the folder's owner and root may replace a file: the final rename would fail.
bool ownersMayReplace(const fs::path& destination, const struct stat& existing) {
  struct stat folder {};
  if (::stat(destination.parent_path().c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
    return true;
  const uid_t me = ::geteuid();
  return me == 0 || me == existing.st_uid || me == folder.st_uid;
}

// Where this job stands with the records of which input made each document.
struct Origins {
  fs::path folder;
  std::optional<OriginRecord> record;  // of the document to be written; none: none can be kept
  std::optional<std::string> trouble;  // why the records cannot be used
};

Origins beginOrigin(const fs::path& folder, const fs::path& input) {
  Origins origins{folder, std::nullopt, std::nullopt};
  try {
    origins.record.emplace(folder, originName(input));
  } catch (const std::exception& why) {
    origins.trouble = storageTrouble(why);
  }
  return origins;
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

// Whether the run may put its document at `destination` over what is there; `permissions`
// receives those of a document it replaces.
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

}  // namespace

fs::path documentPath(const fs::path& input, const fs::path& outDir,
                      const std::set<fs::path>& taken) {
  // stem() drops the last extension only: talk.final.mp4 gives talk.final.
  const std::string base = input.stem().string() + "_文字起こし";
  fs::path destination = outDir / (base + ".md");
  for (int n = 2; taken.contains(destination); ++n) {
    destination = outDir / (base + "_" + std::to_string(n) + ".md");
  }
  return destination;
}

std::optional<DocumentClaim> DocumentClaim::tryClaim(const fs::path& destination,
                                                     bool ignoresCase) {
  requireNameFits(destination);
  try {
    std::optional<util::NameClaim> claim =
        util::NameClaim::tryClaim(claimPath(destination, ignoresCase));
    if (!claim) return std::nullopt;
    return DocumentClaim(destination, std::move(*claim));
  } catch (const std::system_error& error) {
    // Errors name the document the user asked for, not the hidden file beside it.
    throw std::system_error(error.code(), destination.string());
  }
}

void DocumentClaim::commit(std::string_view text) {
  util::AtomicFile document(destination_, kTemporaryPrefix);
  if (permissions_) {
    try {
      document.setPermissions(*permissions_);
    } catch (const std::system_error&) {
      // A file system without permissions (FAT) has its own; the text is what matters.
    }
  }
  document.write(text);
  keepOrigin(text);
  document.commit();
  claim_.reset();
}

void DocumentClaim::keepOrigin(std::string_view text) {
  if (!origin_) return;
  try {
    origin_->keep(destination_, text);
  } catch (const std::exception& why) {
    originTrouble_ = storageTrouble(why);
  }
  origin_.reset();
}

DocumentClaim claimDocument(const fs::path& input, const fs::path& outDir,
                            const NamingRules& rules) {
  // A claim is locked from the moment it is made; a minute covers that moment.
  util::removeUnlocked(
      outDir, isDocumentTemporary, [](const fs::path& file) { return file; },
      std::chrono::minutes(1));
  const bool ignoresCase = util::namesIgnoreCase(outDir, kTemporaryPrefix);
  Origins origins = beginOrigin(rules.origins, input);
  std::set<fs::path> unavailable = rules.taken;
  for (;;) {
    const fs::path destination = documentPath(input, outDir, unavailable);
    // Judged under the claim, so that no other run can put a document there meanwhile.
    if (std::optional<DocumentClaim> claim = DocumentClaim::tryClaim(destination, ignoresCase)) {
      std::optional<mode_t> permissions;
      if (mayReplace(destination, rules, origins, permissions)) {
        claim->permissions_ = permissions;
        if (origins.record) claim->origin_.emplace(std::move(*origins.record));
        claim->originTrouble_ = origins.trouble;
        if (origins.trouble) {
          say("  どの音声から作った文字起こしかを記録できないため、同じ名前の文字起こしがあっても"
              "置き換えません（" +
              *origins.trouble + "）");
        }
        return std::move(*claim);
      }
    }
    unavailable.insert(destination);
  }
}

}  // namespace sorafumi::job
