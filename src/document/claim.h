#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "document/origin.h"
#include "document/replace_policy.h"
#include "util/name_claim.h"

namespace sorafumi::document {

class DocumentClaim;

// Claims the document of `input` in `outDir`: documentPath(input, outDir, rules.taken)
// (name.h), or the next name of the same series while the name is held by a live run or
// something stands there that this run must not replace (mayReplace, replace_policy.h: only a
// regular file older than the run, writable, that this user may replace and that no record
// says another input made; when the records cannot be read or written, no existing document is
// replaced, and one line says why).
// A name is held by a hidden claim file beside it; where the folder's file system takes names
// that differ in letter case alone for one (FAT, exFAT), so do the claims. First removes what
// runs that were killed left of their documents in `outDir` (temporary files and claims that
// nobody holds, older than a minute). Throws std::system_error naming the document when it
// could not be written there (a name too long for the file system, a folder that takes no new
// file, …): before any work.
DocumentClaim claimDocument(const std::filesystem::path& input, const std::filesystem::path& outDir,
                            const NamingRules& rules);

// A run's claim on a document's name, held from before any work is spent on the document until
// it is in place: a hidden file beside the document whose name follows from the document's
// (util::NameClaim). A second run, of this process or another, cannot claim the name
// meanwhile; once the document is in place the name is free again (claimDocument() says when a
// later run may replace the document). The claim of a run that was killed is taken over by the
// next. Nothing is left behind when the claim goes.
class DocumentClaim {
 public:
  const std::filesystem::path& destination() const { return destination_; }

  // Why the record of which input made the document cannot be kept or read, in the user's
  // words (storage_trouble.h); nothing while it can.
  const std::optional<std::string>& originTrouble() const { return originTrouble_; }

  // Writes `text` as the document and puts it in place in one step (util::AtomicFile): the
  // destination holds either its former content or all of `text`. A document replaced leaves
  // its permission bits to the new one. The record of the document's origin is kept first,
  // while the name is still held; when that fails, originTrouble() says why and the document is
  // written all the same. Then gives the name up. Call at most once. Throws std::system_error
  // naming the destination; a former document then stays as it was.
  void commit(std::string_view text);

 private:
  friend DocumentClaim claimDocument(const std::filesystem::path&, const std::filesystem::path&,
                                     const NamingRules&);
  DocumentClaim(std::filesystem::path destination, util::NameClaim claim)
      : destination_(std::move(destination)), claim_(std::move(claim)) {}
  // Claims `destination`, under a name folded to upper case when `ignoresCase`: nothing when a
  // live run holds it.
  static std::optional<DocumentClaim> tryClaim(const std::filesystem::path& destination,
                                               bool ignoresCase);
  void keepOrigin(std::string_view text);

  std::filesystem::path destination_;
  std::optional<util::NameClaim> claim_;
  std::optional<OriginRecord> origin_;
  std::optional<std::string> originTrouble_;
  std::optional<mode_t> permissions_;  // of the document replaced
};

}  // namespace sorafumi::document
