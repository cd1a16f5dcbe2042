#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/temporary_file.h"

namespace sorafumi::util {

// A folder of small records that runs keep across runs, one file for each key. A record is
// named by a digest of its key and the kind's suffix; its bytes are the kind's magic line, which
// names the format, and fields of text (record_fields.h). It is written to a temporary file in
// the folder (the suffix's name with a '-' before the random letters, locked until it is in
// place) and renamed into place in one step, so that several processes may keep and read
// records at once, and a sweep tells what killed runs left from what live ones are writing.
struct RecordKind {
  std::string_view magic;   // the first line of every record, ending in '\n'
  std::string_view suffix;  // of every record's name: ".fact"
  // Of records of an earlier format, which nothing reads any more; the sweep removes them.
  std::string_view formerSuffix = {};
};

// Where the record of `key` lies in `folder`: the first 32 hexadecimal digits of the key's
// SHA-256, then the suffix.
std::filesystem::path recordPath(const std::filesystem::path& folder, const RecordKind& kind,
                                 std::string_view key);

// Where the record of `key` lies among the records of one group (all that share `groupDigest`,
// a SHA-256 in hexadecimal): the group's first 32 digits, a dot, the first 16 of the key's
// SHA-256, then the suffix. recordsOfGroup() finds them all by their name alone.
std::filesystem::path groupedRecordPath(const std::filesystem::path& folder, const RecordKind& kind,
                                        std::string_view groupDigest, std::string_view key);

// The records of `groupDigest`'s group in `folder`. Throws std::filesystem::filesystem_error
// when the folder cannot be read.
std::vector<std::filesystem::path> recordsOfGroup(const std::filesystem::path& folder,
                                                  const RecordKind& kind,
                                                  std::string_view groupDigest);

// Whether `name` is that of a record of `kind`, and whether that of a temporary file that one
// was written to.
bool isRecordName(std::string_view name, const RecordKind& kind);
bool isRecordTemporary(std::string_view name, const RecordKind& kind);

// The prefix of the temporary files that records of `kind` are written to.
std::string recordTemporaryPrefix(const RecordKind& kind);

// Writes the record of `fields` at `path` (in its folder, made when missing) in one step.
// Throws std::system_error naming `path`.
void writeRecord(const std::filesystem::path& path, const RecordKind& kind,
                 std::initializer_list<std::string_view> fields);

// A record begun in `folder` (which must exist), with the magic line and `fields` written at
// once, so that a folder that cannot take it fails now rather than when it is kept; more fields
// go through write(util::field(…)), and keepAs(path) puts it in place. Throws std::system_error.
TemporaryFile beginRecord(const std::filesystem::path& folder, const RecordKind& kind,
                          std::initializer_list<std::string_view> fields);

// The fields of the record at `path`, which must have exactly `count` of them: nothing when no
// file is there. Throws std::system_error naming `path` when it cannot be read (EINVAL or ELOOP
// for something else than a regular file: util::openRegularFile) or is not such a record
// (EBADMSG).
std::optional<std::vector<std::string>> readRecord(const std::filesystem::path& path,
                                                   const RecordKind& kind, size_t count);

// Removes from `folder` what runs that were killed left half-written, the records of the former
// format, and each record for which `stale(path)` says so. Nothing is thrown.
void sweepRecords(const std::filesystem::path& folder, const RecordKind& kind,
                  const std::function<bool(const std::filesystem::path& record)>& stale);

}  // namespace sorafumi::util
