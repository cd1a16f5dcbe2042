#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sorafumi::document {

// How documents and what runs leave beside them are named: the one place that spells them, so
// that the names one part makes are the names another recognises.

// What runs leave beside a document while they make it: its temporary file
// (".sorafumi-" + letters + ".tmp", util::AtomicFile) and claims (".sorafumi-" + a digest +
// ".claim"), both short whatever the document's name, so that a name near the file system's
// limit still gets them. A copy of a link's audio on its way into place is named so too, so
// that the sweep of a later run removes what a killed run left of it.
extern const std::string kTemporaryPrefix;

// Where the document of `input` goes in `outDir`: the input's name without its last extension
// plus "_文字起こし.md", or, when `taken` holds that path, the same name with "_2", "_3" …
// before ".md", the first one not taken.
std::filesystem::path documentPath(const std::filesystem::path& input,
                                   const std::filesystem::path& outDir,
                                   const std::set<std::filesystem::path>& taken);

// The name of the input that documentPath() named the file `name` after: "<name>_文字起こし.md",
// or "<name>_文字起こし_N.md" with N from 2 on. Nothing for any other file.
std::optional<std::string> documentBase(std::string name);

// Whether `name` is one that runs leave beside documents while they make them (a temporary file
// or a claim).
bool isDocumentTemporary(const std::string& name);

// The claim file in `folder` named from `key`: runs that claim the same key claim the same
// file.
std::filesystem::path claimBeside(const std::filesystem::path& folder, std::string_view key);

}  // namespace sorafumi::document
