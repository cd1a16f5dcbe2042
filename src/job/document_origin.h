#pragma once

#include <filesystem>
#include <optional>

namespace sorafumi::job {

// Which input each document was made from, kept by the runs of one user in `folder` (one small
// file per document, named by a digest of the document's path), so that a run never replaces
// the document of another input that has the same name: one "recording.m4a" per meeting
// folder, all transcribed into one folder by runs one after another. A record holds only while
// the document is the very file it describes (util::FileIdentity); a document changed since,
// by hand or by anyone else, is no longer known. Records are a help: nothing here throws.

// Remembers that `document`, just put in place, was made from `input` (both absolute).
void rememberOrigin(const std::filesystem::path& folder, const std::filesystem::path& document,
                    const std::filesystem::path& input);

// The input `document` was made from, when a record says so and the document is still the one
// it describes; otherwise nothing.
std::optional<std::filesystem::path> originOf(const std::filesystem::path& folder,
                                              const std::filesystem::path& document);

// Removes the records whose document is gone or has changed since.
void forgetStaleOrigins(const std::filesystem::path& folder);

}  // namespace sorafumi::job
