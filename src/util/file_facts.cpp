#include "util/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "util/errno_error.h"
#include "util/record_folder.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

const RecordKind kFacts{"file fact 2\n", ".fact"};

// The coarsest step in which a file system stamps modification times: FAT keeps them in
// 2-second steps; exFAT (as exfat-fuse shows it) and many network file systems in whole
// seconds, exFAT with the status change time equal to it, so that neither time moves for a
// write in the same step. A fact is trusted only where the file was last modified at least
// this long before the fact began to be learned, git's rule for "racy" index entries: a write
// after that moment stamps a later time, whatever the step, so the file's identity changes.
// A file modified within the step (or stamped in the future) is read again by the next run.
constexpr std::chrono::nanoseconds kTimeResolution = std::chrono::seconds(2);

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

// The record of `file`; nothing when there is none, or it cannot be read or used.
std::optional<Record> readFact(const fs::path& path) {
  std::optional<std::vector<std::string>> fields;
  try {
    fields = readRecord(path, kFacts, 4);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (!fields) return std::nullopt;
  const auto identity = FileIdentity::parse((*fields)[0]);
  // As std::to_string writes a time since the epoch: no sign, at most 19 digits.
  const std::string& learnedAt = (*fields)[1];
  const auto learnedAtNs = learnedAt.size() <= 19 && !learnedAt.starts_with('-')
                               ? wholeNumber<int64_t>(learnedAt)
                               : std::nullopt;
  if (!identity || !learnedAtNs) return std::nullopt;
  return Record{*identity, *learnedAtNs, (*fields)[2], (*fields)[3]};
}

}  // namespace

void rememberFact(const fs::path& folder, const fs::path& file, const FileIdentity& as,
                  std::chrono::system_clock::time_point learnedAt, std::string_view fact) {
  const int64_t learnedAtNs = nanoseconds(learnedAt);
  // Not known later, which costs the later run only a read of the file.
  if (!settledBefore(as, learnedAtNs)) return;
  try {
    writeRecord(recordPath(folder, kFacts, file.string()), kFacts,
                {as.text(), std::to_string(learnedAtNs), file.string(), fact});
  } catch (const std::exception&) {
    // As above.
  }
}

std::optional<std::string> recallFact(const fs::path& folder, const fs::path& file) {
  const std::optional<Record> record = readFact(recordPath(folder, kFacts, file.string()));
  if (!record || record->file != file || !record->current()) return std::nullopt;
  return record->fact;
}

void forgetStaleFacts(const fs::path& folder) {
  sweepRecords(folder, kFacts, [](const fs::path& path) {
    const std::optional<Record> record = readFact(path);
    return !record || !record->current();
  });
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
