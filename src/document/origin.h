#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "util/temporary_file.h"

namespace sorafumi::document {

// Which inputs each document was made from, kept by this user's runs in a folder of the state
// folder and known by what the document holds: one record for each document's bytes and each
// input that made a document of those bytes (copies of one recording make the same document),
// named by the SHA-256 of the bytes and a digest of the input, that names the input and where
// the document was written. The path a document is reached by (a linked folder, a name in
// another letter case), its mode and its times do not matter, except between inputs that made
// the same bytes, which only the place a record names tells apart; a document edited by hand is
// no longer the one recorded.

// Where this user's runs keep the records, in the state folder.
std::filesystem::path originsDir(const Settings& settings);

// The input as records name it: its path with every link resolved, so that the same file
// reached through a linked folder is the same input, while a copy or a moved file is another
// (which may get a numbered document, but never replaces one by mistake: a fingerprint of the
// content could take two recordings with the same silent start and end for one).
std::string originName(const std::filesystem::path& input);

// The record of the document a job makes. It is begun when the job claims the document's name,
// so that a place that cannot take it (not a folder, a full disk, no right to write) is known
// before any work, and kept just before the document is put in place, so that no document of a
// run is ever seen without it.
class OriginRecord {
 public:
  // Begins the record that `input` (originName()) makes the document, in `folder` (made when
  // missing). Throws std::system_error when the folder cannot take it.
  OriginRecord(const std::filesystem::path& folder, std::string input);

  const std::string& input() const { return input_; }

  // Keeps the record of the document `text` written at `destination`, in place of this input's
  // earlier record of a document with the same bytes. Call at most once. Throws std::system_error;
  // no record is kept then.
  void keep(const std::filesystem::path& destination, std::string_view text);

 private:
  std::filesystem::path folder_;
  std::string input_;
  util::TemporaryFile file_;
};

// What the records in `folder` say of the document at `document` whose bytes have the SHA-256
// `digest` (64 lowercase hexadecimal digits): that `input` (originName()) made it, that other
// inputs did, or nothing. Where several inputs made those bytes (copies of one recording), the
// document is `input`'s only when `input`'s record names its place (by path, or as the same
// file) and no other input's does: a document that could be another input's is never taken
// for this one's. Throws std::system_error when the records cannot be read (EINVAL or ELOOP for
// something else than a regular file) or are damaged (EBADMSG): the maker is then unknowable.
enum class Maker { unknown, thisInput, anotherInput };
Maker recordedMaker(const std::filesystem::path& folder, const std::string& digest,
                    const std::string& input, const std::filesystem::path& document);

// Removes the records of documents that are gone or have another size now, as long as the
// folder they were written into is still there (a disk that is not mounted keeps its records),
// records of an earlier format, and what runs that were killed left half-written. Nothing is
// thrown.
void forgetStaleOrigins(const std::filesystem::path& folder);

}  // namespace sorafumi::document
