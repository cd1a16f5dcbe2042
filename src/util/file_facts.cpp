#include "util/file_facts.h"

#include <fcntl.h>

#include <chrono>
#include <system_error>

#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/sha256.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

constexpr std::string_view kMagic = "file fact 1\n";
constexpr std::string_view kSuffix = ".fact";
constexpr std::string_view kTemporaryPrefix = ".fact-";

fs::path recordPath(const fs::path& folder, const fs::path& file) {
  return folder / (sha256OfBytes(file.string()).substr(0, 32) + std::string(kSuffix));
}

// Paths may hold any byte but NUL, line breaks included, so each field goes with its length.
std::string field(std::string_view text) {
  return std::to_string(text.size()) + ":" + std::string(text);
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
  FileIdentity identity;
  fs::path file;
  std::string fact;

  // Whether the path still names the file the fact was learned of.
  bool current() const { return identityOf(file) == identity; }
};

std::optional<Record> readRecord(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  const auto file = takeField(text);
  const auto fact = takeField(text);
  if (!identity || !file || !fact || !text.empty()) return std::nullopt;
  const auto parsed = FileIdentity::parse(*identity);
  if (!parsed) return std::nullopt;
  return Record{*parsed, *file, *fact};
}

}  // namespace

void rememberFact(const fs::path& folder, const fs::path& file, std::string_view fact) {
  if (const auto identity = identityOf(file)) rememberFact(folder, file, *identity, fact);
}

void rememberFact(const fs::path& folder, const fs::path& file, const FileIdentity& as,
                  std::string_view fact) {
  try {
    fs::create_directories(folder);
    writeFileAtomically(recordPath(folder, file),
                        std::string(kMagic) + field(as.text()) + field(file.string()) + field(fact),
                        kTemporaryPrefix, 0600);
  } catch (const std::exception&) {
    // Not known later, which costs the later run only what knowing would have saved.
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

}  // namespace sorafumi::util
