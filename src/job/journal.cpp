#include "job/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/failure.h"
#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

constexpr const char* kMagic = "sorafumi journal 1\n";
constexpr size_t kLengthBytes = 4;
constexpr size_t kSumBytes = 16;
constexpr size_t kHeadBytes = kLengthBytes + kSumBytes;
// No record comes near this; a length beyond it can only be damage.
constexpr uint32_t kMaxPayload = 1u << 30;

[[noreturn]] void throwErrno(const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

void putU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putI64(std::string& out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Reads little-endian numbers and byte runs from a payload; every read is checked.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::optional<uint64_t> number(size_t bytes) {
    if (data_.size() < bytes) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      value |= static_cast<uint64_t>(static_cast<unsigned char>(data_[i])) << (8 * i);
    }
    data_.remove_prefix(bytes);
    return value;
  }
  std::optional<std::string_view> bytes(size_t count) {
    if (data_.size() < count) return std::nullopt;
    const std::string_view run = data_.substr(0, count);
    data_.remove_prefix(count);
    return run;
  }
  bool done() const { return data_.empty(); }

 private:
  std::string_view data_;
};

std::string frame(const std::string& payload) {
  std::string record;
  putU32(record, static_cast<uint32_t>(payload.size()));
  record += util::sha256OfBytes(payload).substr(0, kSumBytes);
  record += payload;
  return record;
}

std::string chunkPayload(int64_t number, const std::vector<std::string>& lines) {
  std::string payload = "C";
  putI64(payload, number);
  putU32(payload, static_cast<uint32_t>(lines.size()));
  for (const std::string& line : lines) {
    putU32(payload, static_cast<uint32_t>(line.size()));
    payload += line;
  }
  return payload;
}

struct Chunk {
  int64_t number = 0;
  std::vector<std::string> lines;
};

std::optional<Chunk> parseChunk(std::string_view payload) {
  Reader in(payload);
  const auto kind = in.bytes(1);
  const auto number = in.number(8);
  const auto count = in.number(4);
  if (!kind || *kind != "C" || !number || !count) return std::nullopt;
  Chunk chunk;
  chunk.number = static_cast<int64_t>(*number);
  for (uint64_t i = 0; i < *count; ++i) {
    const auto length = in.number(4);
    if (!length) return std::nullopt;
    const auto line = in.bytes(*length);
    if (!line) return std::nullopt;
    chunk.lines.emplace_back(*line);
  }
  if (!in.done() || chunk.number < 1) return std::nullopt;
  return chunk;
}

std::string readAll(int fd, const fs::path& path) {
  std::string data;
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno(path);
    }
    if (got == 0) return data;
    data.append(block, static_cast<size_t>(got));
    at += got;
  }
}

void syncFolder(const fs::path& folder) {
  const util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::string journalName(const std::string& key) {
  return util::sha256OfBytes(key).substr(0, 32) + ".journal";
}

Journal::Journal(const fs::path& folder, const std::string& key)
    : path_(folder / journalName(key)), key_(key) {
  fs::create_directories(folder);
  fd_ = util::UniqueFd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd_) throwErrno(path_);
  if (!util::tryLockFd(fd_.get())) {
    throw Failure(
        "この入力は、いま別の sorafumi が文字にしているところです（そちらが終わってから、もう一度"
        "実行してください）");
  }
  syncFolder(folder);

  const std::string data = readAll(fd_.get(), path_);
  if (data.empty()) {
    begin();
    return;
  }

  // Records in order; `good` ends the last whole one.
  size_t at = 0, good = 0;
  bool keyed = false, damaged = false;
  while (at < data.size()) {
    Reader head(std::string_view(data).substr(at));
    const auto length = head.number(kLengthBytes);
    const auto sum = head.bytes(kSumBytes);
    if (!length || !sum || *length > kMaxPayload || *length > data.size() - at - kHeadBytes) {
      break;  // the tail of an append that never finished
    }
    const std::string_view payload = std::string_view(data).substr(at + kHeadBytes, *length);
    const size_t next = at + kHeadBytes + *length;
    if (util::sha256OfBytes(payload).substr(0, kSumBytes) != *sum) {
      damaged = next < data.size();  // only the very last record may be torn
      break;
    }
    if (!keyed) {
      if (payload != kMagic + key_) {
        damaged = true;  // another job's journal, or not a journal at all
        break;
      }
      keyed = true;
    } else if (const auto chunk = parseChunk(payload)) {
      chunks_[chunk->number] = chunk->lines;
    } else {
      damaged = true;
      break;
    }
    at = good = next;
  }

  if (damaged || !keyed) {
    try {
      util::writeFileAtomically(fs::path(path_.string() + ".damaged"), data);
    } catch (const std::exception&) {
      // Setting the damaged journal aside is a courtesy; starting afresh is what matters.
    }
    chunks_.clear();
    begin();
    return;
  }
  if (good < data.size()) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(good)) != 0) throwErrno(path_);
  }
  size_ = static_cast<int64_t>(good);
}

void Journal::begin() {
  if (::ftruncate(fd_.get(), 0) != 0) throwErrno(path_);
  size_ = 0;
  append(kMagic + key_);
}

void Journal::append(const std::string& payload) {
  const std::string record = frame(payload);
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t wrote = ::pwrite(fd_.get(), record.data() + done, record.size() - done,
                                   static_cast<off_t>(size_) + static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // A part-written record would be taken for a torn one; cut it off now, if the disk lets.
      [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), static_cast<off_t>(size_));
      errno = error;
      throwErrno(path_);
    }
    done += static_cast<size_t>(wrote);
  }
  if (::fdatasync(fd_.get()) != 0) throwErrno(path_);
  size_ += static_cast<int64_t>(record.size());
}

void Journal::record(int64_t number, const std::vector<std::string>& lines) {
  const std::lock_guard lock(mutex_);
  append(chunkPayload(number, lines));
  chunks_[number] = lines;
}

void removeOldJournals(const fs::path& folder, std::chrono::hours age) {
  util::removeUnlocked(
      folder,
      [](const std::string& name) {
        return name.ends_with(".journal") || name.ends_with(".journal.damaged");
      },
      [](const fs::path& journal) { return journal; }, age);
}

void Journal::remove() {
  const std::lock_guard lock(mutex_);
  std::error_code ignored;
  fs::remove(path_, ignored);
  fd_.reset();
}

}  // namespace sorafumi::job
