#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_identity.h"

namespace sorafumi::util {

// What a program has learned about a file (a digest of its content), kept across runs in a
// folder of its own: one small record per file, named by a digest of the file's path. A fact
// holds only while the path names the very file it was learned of (FileIdentity) and the
// file's times prove that it has not changed since: once the file is changed, replaced or
// gone, the fact is forgotten. Facts are a help: nothing here throws, and a fact that cannot be
// kept is simply not known later.

// Keeps `fact` about `file`, learned from the file as `as` describes it, beginning at
// `learnedAt` (fileClockNow(), read before the file was first looked at). A fact learned less
// than the file system's time resolution after the file was last modified is not kept: a
// change made in that time could leave every time of the file as it was (see file_facts.cpp).
// Several processes may keep and read facts at once: a record is replaced in one step.
void rememberFact(const std::filesystem::path& folder, const std::filesystem::path& file,
                  const FileIdentity& as, std::chrono::system_clock::time_point learnedAt,
                  std::string_view fact);

// The fact kept about `file`, when the file is still the one it was learned of.
std::optional<std::string> recallFact(const std::filesystem::path& folder,
                                      const std::filesystem::path& file);

// Removes the records of files that are gone or have changed since, and what processes that
// were killed left half-written.
void forgetStaleFacts(const std::filesystem::path& folder);

// The SHA-256 of `file` as sha256Hex() gives it, remembered in `folder` as a fact about it, so that
// it is read whole only when it is new or has changed since (or was modified within the file
// system's time resolution before it was read). A file that cannot be read throws
// std::system_error naming it.
std::string rememberedSha256(const std::filesystem::path& file,
                             const std::filesystem::path& folder);

}  // namespace sorafumi::util
