#include "document/origin.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "util/errno_error.h"
#include "util/file_identity.h"
#include "util/record_fields.h"
#include "util/record_folder.h"
#include "util/sha256.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

// Records of an earlier format were kept by the document's path, and would never be read.
const util::RecordKind kOrigins{"document origin 1\n", ".origin", ".fact"};

struct Record {
  std::string input;
  fs::path document;
  uintmax_t size = 0;
  std::string digest;
};

// The record at `path`; nothing when there is none. Throws std::system_error when it cannot be
// read or is not one.
std::optional<Record> readOrigin(const fs::path& path) {
  const auto fields = util::readRecord(path, kOrigins, 4);
  if (!fields) return std::nullopt;
  const std::string& size = (*fields)[2];
  // As std::to_string writes a size: no sign, at most 19 digits.
  const auto bytes = size.size() <= 19 ? util::wholeNumber<uintmax_t>(size) : std::nullopt;
  if (!bytes) util::throwErrno(path, EBADMSG);
  return Record{(*fields)[0], (*fields)[1], *bytes, (*fields)[3]};
}

// Whether the place the record names shows that the document is gone or changed. A folder
// that is not there (a disk that is not mounted) shows nothing.
bool stale(const Record& record) {
  std::error_code error;
  if (!fs::is_directory(record.document.parent_path(), error)) return false;
  struct stat status {};
  if (::lstat(record.document.c_str(), &status) != 0) return errno == ENOENT;
  return !S_ISREG(status.st_mode) || static_cast<uintmax_t>(status.st_size) != record.size;
}

fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

// Whether the record names the document at `document`: by its path, or by the file it reaches
// (a linked folder on one side).
bool namesPlace(const Record& record, const fs::path& document) {
  if (record.document == document) return true;
  const std::optional<util::FileIdentity> recorded = util::identityOf(record.document);
  const std::optional<util::FileIdentity> judged = util::identityOf(document);
  return recorded && judged && recorded->device == judged->device &&
         recorded->inode == judged->inode;
}

// Whether any of `others` names `document`; a record that cannot be read might.
bool anyNamesPlace(const std::vector<fs::path>& others, const fs::path& document) {
  for (const fs::path& path : others) {
    try {
      const std::optional<Record> record = readOrigin(path);
      if (record && namesPlace(*record, document)) return true;
    } catch (const std::system_error&) {
      return true;
    }
  }
  return false;
}

}  // namespace

fs::path originsDir(const Settings& settings) {
  return settings.stateDir / "documents";
}

std::string originName(const fs::path& input) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(input, error);
  return (error ? fs::absolute(input) : resolved).string();
}

OriginRecord::OriginRecord(const fs::path& folder, std::string input)
    : folder_(made(folder)),
      input_(std::move(input)),
      // Begun now, so that a disk with no room left fails here rather than at the end.
      file_(util::beginRecord(folder_, kOrigins, {input_})) {}

void OriginRecord::keep(const fs::path& destination, std::string_view text) {
  const std::string digest = util::sha256OfBytes(text);
  file_.write(util::field(destination.string()) + util::field(std::to_string(text.size())) +
              util::field(digest));
  file_.keepAs(util::groupedRecordPath(folder_, kOrigins, digest, input_));
}

Maker recordedMaker(const fs::path& folder, const std::string& digest, const std::string& input,
                    const fs::path& document) {
  const fs::path own = util::groupedRecordPath(folder, kOrigins, digest, input);
  const std::optional<Record> mine = readOrigin(own);
  if (mine && (mine->digest != digest || mine->input != input)) util::throwErrno(own, EBADMSG);
  std::vector<fs::path> others = util::recordsOfGroup(folder, kOrigins, digest);
  std::erase(others, own);
  if (others.empty()) return mine ? Maker::thisInput : Maker::unknown;
  if (!mine) return Maker::anotherInput;
  // Copies of one recording make the same bytes for several inputs, so the bytes alone do not
  // tell whose this document is: only the place that this input's record alone names.
  return namesPlace(*mine, document) && !anyNamesPlace(others, document) ? Maker::thisInput
                                                                         : Maker::anotherInput;
}

void forgetStaleOrigins(const fs::path& folder) {
  util::sweepRecords(folder, kOrigins, [](const fs::path& path) {
    try {
      const std::optional<Record> record = readOrigin(path);
      return !record || stale(*record);
    } catch (const std::system_error&) {
      return true;
    }
  });
}

}  // namespace sorafumi::document
