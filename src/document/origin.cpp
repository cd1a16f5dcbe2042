#include "document/origin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "util/errno_error.h"
#include "util/file_identity.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/record_fields.h"
#include "util/regular_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

constexpr std::string_view kMagic = "document origin 1\n";
constexpr std::string_view kSuffix = ".origin";
constexpr std::string_view kTemporaryPrefix = ".origin-";

// The records of one document's bytes share the first part of their names.
std::string recordsOf(const std::string& digest) {
  return digest.substr(0, 32) + ".";
}

fs::path recordPath(const fs::path& folder, const std::string& digest, const std::string& input) {
  return folder /
         (recordsOf(digest) + util::sha256OfBytes(input).substr(0, 16) + std::string(kSuffix));
}

struct Record {
  std::string input;
  fs::path document;
  uintmax_t size = 0;
  std::string digest;
};

std::optional<Record> parse(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  const auto input = util::takeField(text);
  const auto document = util::takeField(text);
  const auto size = util::takeField(text);
  const auto digest = util::takeField(text);
  if (!input || !document || !size || !digest || !text.empty() || size->empty() ||
      size->find_first_not_of("0123456789") != std::string::npos || size->size() > 19) {
    return std::nullopt;
  }
  return Record{*input, *document, std::stoull(*size), *digest};
}

// The record at `path`; nothing when there is none. Throws std::system_error when it cannot be
// read or is not one.
std::optional<Record> readRecord(const fs::path& path) {
  const util::UniqueFd fd = util::openRegularFile(path, O_RDONLY);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    util::throwErrno(path);
  }
  const std::optional<Record> record = parse(util::readAll(fd.get(), path));
  if (!record) util::throwErrno(path, EBADMSG);
  return record;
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
      const std::optional<Record> record = readRecord(path);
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
    : folder_(made(folder)), input_(std::move(input)), file_(folder_, kTemporaryPrefix, ".tmp") {
  // Written now, so that a disk with no room left fails here rather than at the end.
  file_.write(std::string(kMagic) + util::field(input_));
}

void OriginRecord::keep(const fs::path& destination, std::string_view text) {
  const std::string digest = util::sha256OfBytes(text);
  file_.write(util::field(destination.string()) + util::field(std::to_string(text.size())) +
              util::field(digest));
  file_.keepAs(recordPath(folder_, digest, input_));
}

Maker recordedMaker(const fs::path& folder, const std::string& digest, const std::string& input,
                    const fs::path& document) {
  const fs::path own = recordPath(folder, digest, input);
  const std::optional<Record> mine = readRecord(own);
  if (mine && (mine->digest != digest || mine->input != input)) util::throwErrno(own, EBADMSG);
  std::vector<fs::path> others;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(recordsOf(digest)) && name.ends_with(kSuffix) && entry.path() != own)
      others.push_back(entry.path());
  }
  if (others.empty()) return mine ? Maker::thisInput : Maker::unknown;
  if (!mine) return Maker::anotherInput;
  // Copies of one recording make the same bytes for several inputs, so the bytes alone do not
  // tell whose this document is: only the place that this input's record alone names.
  return namesPlace(*mine, document) && !anyNamesPlace(others, document) ? Maker::thisInput
                                                                         : Maker::anotherInput;
}

void forgetStaleOrigins(const fs::path& folder) {
  // A record is locked from its creation until it is in place.
  util::removeUnlocked(
      folder, [](const std::string& name) { return name.starts_with(kTemporaryPrefix); },
      [](const fs::path& temporary) { return temporary; }, std::chrono::minutes(1));
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    // Records of an earlier format, kept by the document's path: they would never be read.
    bool remove = path.extension() == ".fact";
    if (path.extension() == kSuffix) {
      try {
        const std::optional<Record> record = readRecord(path);
        remove = !record || stale(*record);
      } catch (const std::system_error&) {
        remove = true;
      }
    }
    std::error_code ignored;
    if (remove) fs::remove(path, ignored);
  }
}

}  // namespace sorafumi::document
