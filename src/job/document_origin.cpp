#include "job/document_origin.h"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "util/atomic_file.h"
#include "util/file_identity.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

constexpr std::string_view kMagic = "sorafumi document origin 1\n";
constexpr std::string_view kSuffix = ".origin";
constexpr std::string_view kTemporaryPrefix = ".origin-";

fs::path recordPath(const fs::path& folder, const fs::path& document) {
  return folder / (util::sha256OfBytes(document.string()).substr(0, 32) + std::string(kSuffix));
}

// Paths may hold any byte but NUL, line breaks included, so each goes with its length.
std::string field(const std::string& text) {
  return std::to_string(text.size()) + ":" + text;
}

std::optional<std::string> takeField(std::string_view& text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
  size_t length = 0;
  for (char digit : text.substr(0, colon)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    length = length * 10 + static_cast<size_t>(digit - '0');
  }
  text.remove_prefix(colon + 1);
  if (length > text.size()) return std::nullopt;
  std::string value(text.substr(0, length));
  text.remove_prefix(length);
  return value;
}

struct Record {
  util::FileIdentity document;
  fs::path documentPath;
  fs::path input;
};

std::optional<Record> readRecord(const fs::path& file) {
  const util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string bytes;
  try {
    bytes = util::readAll(fd.get(), file);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::string_view text = bytes;
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  const auto identity = takeField(text);
  const auto document = takeField(text);
  const auto input = takeField(text);
  if (!identity || !document || !input || !text.empty()) return std::nullopt;
  const auto parsed = util::FileIdentity::parse(*identity);
  if (!parsed) return std::nullopt;
  return Record{*parsed, *document, *input};
}

// Whether `record` still describes the document at its path.
bool current(const Record& record) {
  return util::identityOf(record.documentPath) == record.document;
}

}  // namespace

void rememberOrigin(const fs::path& folder, const fs::path& document, const fs::path& input) {
  const auto identity = util::identityOf(document);
  if (!identity) return;
  try {
    fs::create_directories(folder);
    util::writeFileAtomically(recordPath(folder, document),
                              std::string(kMagic) + field(identity->text()) +
                                  field(document.string()) + field(input.string()),
                              kTemporaryPrefix, 0600);
  } catch (const std::exception&) {
    // Without the record, a later run treats the document as one it knows nothing about.
  }
}

std::optional<fs::path> originOf(const fs::path& folder, const fs::path& document) {
  const std::optional<Record> record = readRecord(recordPath(folder, document));
  if (!record || record->documentPath != document || !current(*record)) return std::nullopt;
  return record->input;
}

void forgetStaleOrigins(const fs::path& folder) {
  // Records half-written by runs that were killed; a record is locked from its creation.
  util::removeUnlocked(
      folder, [](const std::string& name) { return name.starts_with(kTemporaryPrefix); },
      [](const fs::path& file) { return file; }, std::chrono::minutes(1));
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path file = it->path();
    if (file.extension() != kSuffix) continue;
    const std::optional<Record> record = readRecord(file);
    // A record being written is a temporary file of another name; one that does not read is
    // damaged and describes nothing.
    if (record && current(*record)) continue;
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

}  // namespace sorafumi::job
