#include "util/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "util/atomic_file.h"
#include "util/errno_error.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/record_fields.h"
#include "util/regular_file.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

constexpr std::string_view kMagic = "file fact 2\n";
constexpr std::string_view kSuffix = ".fact";
constexpr std::string_view kTemporaryPrefix = ".fact-";

// The coarsest step in which a file system stamps modification times: FAT keeps them in
// 2-second steps; exFAT (as exfat-fuse shows it) and many network file systems in whole
// seconds, exFAT with the status change time equal to it, so that neither time moves for a
// write in the same step. A fact is trusted only where the file was last modified at least
// this long before the fact began to be learned, git's rule for "racy" index entries: a write
// after that moment stamps a later time, whatever the step, so the file's identity changes.
// A file modified within the step (or stamped in the future) is read again by the next run.
constexpr std::chrono::nanoseconds kTimeResolution = std::chrono::seconds(2);

fs::path recordPath(const fs::path& folder, const fs::path& file) {
  return folder / (sha256OfBytes(file.string()).substr(0, 32) + std::string(kSuffix));
}

int64_t nanoseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

bool settledBefore(const FileIdentity& identity, int64_t learnedAtNs) {
  return identity.modifiedNs < learnedAtNs - kTimeResolution.count();
}

struct Record {
  FileIdentity identity;
  int64_t learnedAtNs = 0;
  fs::path file;
  std::string fact;

  // Whether the path still names the file the fact was learned of, unchanged since.
  bool current() const {
    return settledBefore(identity, learnedAtNs) && identityOf(file) == identity;
  }
};

std::optional<int64_t> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return value;
}

std::optional<Record> readRecord(const fs::path& path) {
  const UniqueFd fd = openRegularFile(path, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string bytes;
  try {
    bytes = readAll(fd.get(), path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::string_view text = bytes;
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  const auto identity = takeField(text);
  const auto learnedAt = takeField(text);
  const auto file = takeField(text);
  const auto fact = takeField(text);
  if (!identity || !learnedAt || !file || !fact || !text.empty()) return std::nullopt;
  const auto parsed = FileIdentity::parse(*identity);
  const auto learnedAtNs = wholeNumber(*learnedAt);
  if (!parsed || !learnedAtNs) return std::nullopt;
  return Record{*parsed, *learnedAtNs, *file, *fact};
}

}  // namespace

void rememberFact(const fs::path& folder, const fs::path& file, const FileIdentity& as,
                  std::chrono::system_clock::time_point learnedAt, std::string_view fact) {
  const int64_t learnedAtNs = nanoseconds(learnedAt);
  // Not known later, which costs the later run only a read of the file.
  if (!settledBefore(as, learnedAtNs)) return;
  try {
    fs::create_directories(folder);
    writeFileAtomically(recordPath(folder, file),
                        std::string(kMagic) + field(as.text()) +
                            field(std::to_string(learnedAtNs)) + field(file.string()) + field(fact),
                        kTemporaryPrefix, 0600);
  } catch (const std::exception&) {
    // As above.
  }
}

std::optional<std::string> recallFact(const fs::path& folder, const fs::path& file) {
  const std::optional<Record> record = readRecord(recordPath(folder, file));
  if (!record || record->file != file || !record->current()) return std::nullopt;
  return record->fact;
}

void forgetStaleFacts(const fs::path& folder) {
  // A record is locked from its creation until it is in place.
  removeUnlocked(
      folder, [](const std::string& name) { return name.starts_with(kTemporaryPrefix); },
      [](const fs::path& temporary) { return temporary; }, std::chrono::minutes(1));
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    if (path.extension() != kSuffix) continue;
    const std::optional<Record> record = readRecord(path);
    if (record && record->current()) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

std::string rememberedSha256(const std::filesystem::path& file,
                             const std::filesystem::path& folder) {
  if (std::optional<std::string> known = recallFact(folder, file)) return *known;
  // Before the file is first looked at: a change from here on is what the times must tell.
  const auto learnedAt = fileClockNow();
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno(file);
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) throwErrno(file);
  const std::string digest = sha256Hex(fd.get(), file);
  // A file written while it was read has no one digest: it is remembered only when it stayed
  // as it was.
  struct stat after {};
  if (::fstat(fd.get(), &after) == 0 && identityOf(before) == identityOf(after) &&
      identityOf(file) == identityOf(after)) {
    rememberFact(folder, file, identityOf(after), learnedAt, digest);
  }
  return digest;
}

}  // namespace sorafumi::util
