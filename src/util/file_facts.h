#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_identity.h"

namespace sorafumi::util {

// What a program has learned about a file (a digest of its content, where it came from), kept
// across runs in a folder of its own: one small record per file, named by a digest of the
// file's path. A fact holds only while the path names the very file it was learned of
// (FileIdentity): once the file is changed, replaced or gone, the fact is forgotten. Facts are
// a help: nothing here throws, and a fact that cannot be kept is simply not known later.

// Keeps `fact` about `file` as it is now (`as`, or its identity read now). Several processes
// may keep and read facts at once: a record is replaced in one step.
void rememberFact(const std::filesystem::path& folder, const std::filesystem::path& file,
                  std::string_view fact);
void rememberFact(const std::filesystem::path& folder, const std::filesystem::path& file,
                  const FileIdentity& as, std::string_view fact);

// The fact kept about `file`, when the file is still the one it was learned of.
std::optional<std::string> recallFact(const std::filesystem::path& folder,
                                      const std::filesystem::path& file);

// Removes the records of files that are gone or have changed since, and what processes that
// were killed left half-written.
void forgetStaleFacts(const std::filesystem::path& folder);

}  // namespace sorafumi::util
