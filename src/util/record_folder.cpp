#include "util/record_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "util/errno_error.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/record_fields.h"
#include "util/regular_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// The digits of a key's SHA-256 that name its record: enough that no two keys a user has meet,
// few enough that the name stays short.
constexpr size_t kKeyDigits = 32;
constexpr size_t kGroupedKeyDigits = 16;

bool endsIn(std::string_view name, std::string_view suffix) {
  return !suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix);
}

std::string groupPrefix(std::string_view groupDigest) {
  return std::string(groupDigest.substr(0, kKeyDigits)) + ".";
}

std::string recordBytes(const RecordKind& kind, std::initializer_list<std::string_view> fields) {
  std::string bytes(kind.magic);
  for (std::string_view text : fields) bytes += field(text);
  return bytes;
}

}  // namespace

fs::path recordPath(const fs::path& folder, const RecordKind& kind, std::string_view key) {
  return folder / (sha256OfBytes(key).substr(0, kKeyDigits) + std::string(kind.suffix));
}

fs::path groupedRecordPath(const fs::path& folder, const RecordKind& kind,
                           std::string_view groupDigest, std::string_view key) {
  return folder / (groupPrefix(groupDigest) + sha256OfBytes(key).substr(0, kGroupedKeyDigits) +
                   std::string(kind.suffix));
}

std::vector<fs::path> recordsOfGroup(const fs::path& folder, const RecordKind& kind,
                                     std::string_view groupDigest) {
  const std::string prefix = groupPrefix(groupDigest);
  std::vector<fs::path> records;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(kind.suffix)) records.push_back(entry.path());
  }
  return records;
}

bool isRecordName(std::string_view name, const RecordKind& kind) {
  return endsIn(name, kind.suffix);
}

std::string recordTemporaryPrefix(const RecordKind& kind) {
  // ".fact" gives ".fact-".
  return std::string(kind.suffix) + "-";
}

bool isRecordTemporary(std::string_view name, const RecordKind& kind) {
  return isTemporaryName(name, recordTemporaryPrefix(kind), kTemporarySuffix);
}

void writeRecord(const fs::path& path, const RecordKind& kind,
                 std::initializer_list<std::string_view> fields) {
  fs::create_directories(path.parent_path());
  TemporaryFile file(path.parent_path(), recordTemporaryPrefix(kind), kTemporarySuffix);
  file.write(recordBytes(kind, fields));
  file.keepAs(path);
}

TemporaryFile beginRecord(const fs::path& folder, const RecordKind& kind,
                          std::initializer_list<std::string_view> fields) {
  TemporaryFile file(folder, recordTemporaryPrefix(kind), kTemporarySuffix);
  file.write(recordBytes(kind, fields));
  return file;
}

std::optional<std::vector<std::string>> readRecord(const fs::path& path, const RecordKind& kind,
                                                   size_t count) {
  const UniqueFd fd = openRegularFile(path, O_RDONLY);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(path);
  }
  const std::string bytes = readAll(fd.get(), path);
  std::string_view text = bytes;
  if (!text.starts_with(kind.magic)) throwErrno(path, EBADMSG);
  text.remove_prefix(kind.magic.size());
  std::vector<std::string> fields;
  while (fields.size() < count) {
    std::optional<std::string> next = takeField(text);
    if (!next) throwErrno(path, EBADMSG);
    fields.push_back(std::move(*next));
  }
  if (!text.empty()) throwErrno(path, EBADMSG);
  return fields;
}

void sweepRecords(const fs::path& folder, const RecordKind& kind,
                  const std::function<bool(const fs::path& record)>& stale) {
  // A record is locked from its creation until it is in place.
  removeUnlocked(
      folder, [&](const std::string& name) { return isRecordTemporary(name, kind); },
      [](const fs::path& temporary) { return temporary; }, std::chrono::minutes(1));
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const bool former = endsIn(name, kind.formerSuffix);
    if (former || (isRecordName(name, kind) && stale(path))) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
}

}  // namespace sorafumi::util
