#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/name_claim.h"

namespace sorafumi::job {

// Where the document of `input` goes in `outDir`: the input's name without its last extension
// plus "_文字起こし.md", or, when `taken` holds that path, the same name with "_2", "_3" …
// before ".md", the first one not taken.
std::filesystem::path documentPath(const std::filesystem::path& input,
                                   const std::filesystem::path& outDir,
                                   const std::set<std::filesystem::path>& taken);

// A run's claim on a document's name, held from before any work is spent on the document until
// it is in place: a hidden file beside the document whose name follows from the document's
// (util::NameClaim). A second run, of this process or another, cannot claim the name
// meanwhile; once the document is in place the name is free again (claimDocument() says when a
// later run may replace the document). The claim of a run that was killed is taken over by the
// next.
class DocumentClaim {
 public:
  // Claims `destination`: nothing when a live run holds it. Throws std::system_error naming
  // `destination` when the document could not be written there (a name too long for the file
  // system, a folder that takes no new file, …). Nothing is left behind when the claim goes.
  static std::optional<DocumentClaim> tryClaim(const std::filesystem::path& destination);

  const std::filesystem::path& destination() const { return destination_; }

  // Writes `text` as the document and puts it in place in one step (util::AtomicFile): the
  // destination holds either its former content or all of `text`. Then gives the name up.
  // Call at most once. Throws std::system_error naming the destination; a former document then
  // stays as it was.
  void commit(std::string_view text);

 private:
  DocumentClaim(std::filesystem::path destination, util::NameClaim claim)
      : destination_(std::move(destination)), claim_(std::move(claim)) {}

  std::filesystem::path destination_;
  std::optional<util::NameClaim> claim_;
};

// What a run knows of the documents around it when it names one.
struct NamingRules {
  // The documents this run has written.
  std::set<std::filesystem::path> taken;
  // When the run began, as the file system stamps files: a document written or changed since
  // is another run's work, finished or not.
  std::chrono::system_clock::time_point runStarted;
  // Where this user's runs keep which input each document was made from (util::rememberFact,
  // the input's path).
  std::filesystem::path origins;
};

// Claims the document of `input` in `outDir`: documentPath(input, outDir, rules.taken), or the
// next name of the same series while the name is held by a live run or holds a document this
// run must not replace. An existing document is replaced only when it is a file this user may
// replace (in a folder with the sticky bit, only the owners of the file or of the folder may),
// it has not changed since the run began, and it is not known to be made from another input.
// First removes what runs that were killed left of their documents in `outDir` (temporary
// files and claims that nobody holds, older than a minute). Throws as tryClaim() does: a
// folder that takes no new file fails here, before any work.
DocumentClaim claimDocument(const std::filesystem::path& input, const std::filesystem::path& outDir,
                            const NamingRules& rules);

// The Markdown transcript of `input`: the heading shows the input's name without its last
// extension as one line of valid UTF-8 (ill-formed bytes as U+FFFD, control characters as
// spaces); the header names the link (when given) and the length (`duration` seconds); the
// transcript lines follow unchanged, one per line.
std::string documentText(const std::filesystem::path& input, const std::optional<std::string>& link,
                         double duration, const std::vector<std::string>& lines);

// Writes the transcript of `input` as the claimed document (an existing file there is
// replaced) and then prints the completion line with the whole seconds since `started`, when
// the job began. On failure the std::system_error goes on unchanged, nothing is printed, and a
// former document stays as it was.
void saveTranscript(DocumentClaim& claim, const std::filesystem::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started);

}  // namespace sorafumi::job
