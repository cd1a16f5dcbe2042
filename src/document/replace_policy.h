#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "document/origin.h"

namespace sorafumi::document {

// When a run may put its document over what stands at the document's name.

// What a run knows of the documents around it when it names one.
struct NamingRules {
  // The documents this run has written.
  std::set<std::filesystem::path> taken;
  // When the run began, as the file system stamps files: a document written or changed since
  // is another run's work, finished or not.
  std::chrono::system_clock::time_point runStarted;
  // Where this user's runs keep which input each document was made from (origin.h).
  std::filesystem::path origins;
};

// Where a job stands with the records of which input made each document.
struct Origins {
  std::filesystem::path folder;
  std::optional<OriginRecord> record;  // of the document to be written; none: none can be kept
  std::optional<std::string> trouble;  // why the records cannot be used (storage_trouble.h)
};

// Begins the record that `input` makes its document, in `folder`; when the folder cannot take
// it, no record, and the trouble.
Origins beginOrigin(const std::filesystem::path& folder, const std::filesystem::path& input);

// Whether the run may put its document at `destination` over what is there: nothing is there,
// or a regular file (never a link, a folder or a named pipe, which are not even opened) that
// - has not changed since the run began,
// - is not read-only (its owner made it so: no write permission for anyone),
// - this user may replace (in a folder with the sticky bit, only the owners of the file or of
//   the folder may),
// - and, by its bytes, is not recorded as made from another input (origin.h); without records
//   (`origins` holds none), no existing document is known, and none may be replaced.
// `permissions` receives those of a document it replaces; `origins.trouble` says why the
// records could not be read, the first time they could not.
bool mayReplace(const std::filesystem::path& destination, const NamingRules& rules,
                Origins& origins, std::optional<mode_t>& permissions);

}  // namespace sorafumi::document
