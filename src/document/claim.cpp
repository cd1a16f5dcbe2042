#include "document/claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/say.h"
#include "document/name.h"
#include "document/storage_trouble.h"
#include "util/atomic_file.h"
#include "util/errno_error.h"
#include "util/file_lock.h"
#include "util/letter_case.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

// Runs must agree on a claim's name byte for byte: on a file system that takes "Rec" and "rec"
// for one name, a lock taken through one spelling is not seen through the other (exfat-fuse
// gives each spelling a file of its own in memory), so the name is folded first.
fs::path claimPath(const fs::path& destination, bool ignoresCase) {
  const std::string name = destination.filename().string();
  return claimBeside(destination.parent_path(), ignoresCase ? util::upperCase(name) : name);
}

void requireNameFits(const fs::path& destination) {
  errno = 0;
  const long longest = ::pathconf(destination.parent_path().c_str(), _PC_NAME_MAX);
  if (longest < 0 && errno != 0) {
    util::throwErrno(destination);
  }
  if (longest > 0 && destination.filename().string().size() > static_cast<size_t>(longest)) {
    util::throwErrno(destination, ENAMETOOLONG);
  }
}

}  // namespace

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

}  // namespace sorafumi::document
