#include "job/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "job/chunk_audio.h"
#include "speech/engine_time.h"
#include "util/atomic_file.h"
#include "util/errno_error.h"
#include "util/file_lock.h"
#include "util/file_read.h"
#include "util/record_folder.h"
#include "util/regular_file.h"
#include "util/sha256.h"
#include "util/signal_cleanup.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// The format is part of the name too, so that a run never opens a journal of another format.
// Format 4 keeps what the engine said; earlier formats kept lines already mended by the rules
// of their time, and are simply not found.
constexpr std::string_view kMagic = "sorafumi journal 4\n";
constexpr size_t kLengthBytes = 4;
constexpr size_t kLengthCheckBytes = 8;
constexpr size_t kSumBytes = 16;
constexpr size_t kHeadBytes = kLengthBytes + kLengthCheckBytes + kSumBytes;
// No record comes near this; a length beyond it can only be damage.
constexpr uint32_t kMaxPayload = 1u << 30;

constexpr char kChunk = 'C';
constexpr char kFinished = 'F';

// The bytes of the smallest phrase record: its numbers and an empty text.
constexpr size_t kLeastPhraseBytes = 8 + 8 + 8 + 4 + 8 + 4 + 1;
// Past this number a chunk would begin beyond the frames a recording can count.
constexpr int64_t kLastChunk = std::numeric_limits<int64_t>::max() / Geometry::framesPerChunk;
// The engine's times count hundredths of a second of the audio it decoded: the chunk (up to
// `cutSearch` longer than `step`), or the speech in it joined with a little of its
// surroundings (speech::joinSpeech), and a time can fall in the padding of the last window. No
// real time comes near twice the chunk and a window more; a record that says more was not
// written by the engine.
constexpr int64_t kLatestEngineTime =
    static_cast<int64_t>(2 * step + 30) * speech::kCentisecondsPerSecond;

void putU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putI64(std::string& out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void putText(std::string& out, std::string_view text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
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
  std::optional<std::string_view> text() {
    const auto length = number(4);
    if (!length) return std::nullopt;
    return bytes(*length);
  }
  size_t left() const { return data_.size(); }
  bool done() const { return data_.empty(); }

 private:
  std::string_view data_;
};

std::string lengthCheck(std::string_view lengthBytes) {
  return util::sha256OfBytes(lengthBytes).substr(0, kLengthCheckBytes);
}

std::string payloadSum(std::string_view payload) {
  return util::sha256OfBytes(payload).substr(0, kSumBytes);
}

std::string frame(const std::string& payload) {
  std::string record;
  putU32(record, static_cast<uint32_t>(payload.size()));
  record += lengthCheck(record);
  record += payloadSum(payload);
  record += payload;
  return record;
}

void putPhrase(std::string& out, const speech::Phrase& phrase) {
  putI64(out, std::bit_cast<int64_t>(phrase.start));
  putI64(out, phrase.t0);
  putI64(out, phrase.t1);
  putText(out, phrase.text);
  putI64(out, phrase.window);
  putU32(out, std::bit_cast<uint32_t>(phrase.noSpeech));
  out += phrase.detected ? '\1' : '\0';
}

std::string chunkPayload(int64_t number, const RecordedChunk& chunk) {
  std::string payload(1, kChunk);
  putI64(payload, number);
  putText(payload, chunk.audio);
  putU32(payload, static_cast<uint32_t>(chunk.phrases.size()));
  for (const speech::Phrase& phrase : chunk.phrases) putPhrase(payload, phrase);
  return payload;
}

std::optional<speech::Phrase> readPhrase(Reader& in) {
  const auto start = in.number(8);
  const auto t0 = in.number(8);
  const auto t1 = in.number(8);
  const auto text = in.text();
  const auto window = in.number(8);
  const auto noSpeech = in.number(4);
  const auto detected = in.number(1);
  if (!start || !t0 || !t1 || !text || !window || !noSpeech || !detected || *detected > 1) {
    return std::nullopt;
  }
  return speech::Phrase{.start = std::bit_cast<double>(*start),
                        .t0 = static_cast<int64_t>(*t0),
                        .t1 = static_cast<int64_t>(*t1),
                        .text = std::string(*text),
                        .window = static_cast<int64_t>(*window),
                        .noSpeech = std::bit_cast<float>(static_cast<uint32_t>(*noSpeech)),
                        .detected = *detected == 1};
}

// Whether `phrase` is what the engine can have said in chunk `number`: a time stamp within the
// bounds any chunk of that number has under the cut rule (its cut is not known yet when the
// journal is read, and its audio identity is checked before it is used), engine times and a
// window that count from its start, a probability. What follows from them (spans, hours,
// comparisons) is then defined for every phrase a journal yields.
bool plausible(const speech::Phrase& phrase, int64_t number) {
  const auto seconds = [](int64_t frame) {
    return static_cast<double>(frame) / audio::kSampleRate;
  };
  const auto engineTime = [](int64_t t) { return t >= 0 && t <= kLatestEngineTime; };
  return phrase.start >= seconds(Geometry::earliestStart(number)) &&
         phrase.start <= seconds(Geometry::latestEnd(number)) && engineTime(phrase.t0) &&
         engineTime(phrase.t1) && phrase.window >= 0 && phrase.noSpeech >= 0 &&
         phrase.noSpeech <= 1;
}

// Adds what one record after the key says to `contents`; false for a record that is not one.
bool apply(std::string_view payload, JournalContents& contents) {
  if (payload == std::string_view(&kFinished, 1)) {
    contents.finished = true;
    return true;
  }
  Reader in(payload);
  const auto kind = in.bytes(1);
  const auto number = in.number(8);
  const auto audio = in.text();
  const auto count = in.number(4);
  if (!kind || *kind != std::string_view(&kChunk, 1) || !number || !audio || !count ||
      *number < 1 || *number > static_cast<uint64_t>(kLastChunk) ||
      *count > in.left() / kLeastPhraseBytes) {
    return false;
  }
  const auto chunkNumber = static_cast<int64_t>(*number);
  RecordedChunk chunk{std::string(*audio), {}};
  chunk.phrases.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    auto phrase = readPhrase(in);
    if (!phrase || !plausible(*phrase, chunkNumber)) return false;
    chunk.phrases.push_back(std::move(*phrase));
  }
  if (!in.done()) return false;
  contents.chunks[chunkNumber] = std::move(chunk);
  contents.finished = false;
  return true;
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

void syncFolder(const fs::path& folder) {
  const util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// One record at the front of the bytes that are left.
struct Record {
  enum State { whole, torn, damaged } state = whole;
  std::string_view payload;
  size_t size = 0;  // of the whole record
};

Record readRecord(std::string_view rest) {
  // A record is appended in one write: an end cut short, or zeroed by a power cut, is the
  // append the run died in.
  if (rest.size() < kHeadBytes || allZero(rest)) return {Record::torn, {}, 0};
  if (rest.substr(kLengthBytes, kLengthCheckBytes) != lengthCheck(rest.substr(0, kLengthBytes))) {
    return {Record::damaged, {}, 0};
  }
  const uint64_t length = *Reader(rest).number(kLengthBytes);
  if (length > kMaxPayload) return {Record::damaged, {}, 0};
  if (length > rest.size() - kHeadBytes) return {Record::torn, {}, 0};  // part of its payload only
  const std::string_view payload = rest.substr(kHeadBytes, length);
  const size_t size = kHeadBytes + length;
  if (rest.substr(kLengthBytes + kLengthCheckBytes, kSumBytes) != payloadSum(payload)) {
    // Only the very last record may be torn.
    return {size == rest.size() ? Record::torn : Record::damaged, {}, 0};
  }
  return {Record::whole, payload, size};
}

// Journals are named as records are, though their bytes are their own.
const util::RecordKind kJournals{kMagic, ".journal"};
constexpr std::string_view kSetAside = ".damaged";

}  // namespace

JournalContents readJournal(std::string_view bytes, std::string_view key) {
  JournalContents contents;
  bool keyed = false;
  for (size_t at = 0; at < bytes.size();) {
    const Record record = readRecord(bytes.substr(at));
    if (record.state == Record::torn) break;
    if (record.state == Record::damaged) {
      contents.damaged = true;
      break;
    }
    if (!keyed) {
      // The first record names the job: another job's journal, or not a journal at all, is
      // damage.
      keyed = record.payload.substr(0, kMagic.size()) == kMagic &&
              record.payload.substr(kMagic.size()) == key;
      contents.damaged = !keyed;
    } else {
      contents.damaged = !apply(record.payload, contents);
    }
    if (contents.damaged) break;
    at += record.size;
    contents.wholeBytes = at;
  }
  if (contents.damaged || !keyed) {
    const bool damaged = contents.damaged;
    contents = JournalContents{};
    contents.damaged = damaged;
  }
  return contents;
}

Journal::Journal(const fs::path& folder, const std::string& key)
    : path_(util::recordPath(folder, kJournals, std::string(kMagic) + key)) {
  fs::create_directories(folder);
  fd_ = util::openRegularFile(path_, O_RDWR | O_CREAT, 0600);
  if (!fd_) util::throwErrno(path_);
  if (!util::tryLockFd(fd_.get())) util::throwErrno(path_, EWOULDBLOCK);
  try {
    load(folder, key);
  } catch (...) {
    discardIfEmpty();
    throw;
  }
}

void Journal::discardIfEmpty() {
  // A journal that could not even take its first record (a full disk) is of no use to anyone;
  // under the lock, and only while the name is still this file's.
  struct stat status {};
  if (::fstat(fd_.get(), &status) == 0 && status.st_size == 0 &&
      util::stillNamed(fd_.get(), path_)) {
    util::unlessInterrupted([&] { ::unlink(path_.c_str()); });
  }
}

void Journal::load(const fs::path& folder, const std::string& key) {
  syncFolder(folder);
  // Going back to a journal counts as using it: it expires a full period after this run.
  ::futimens(fd_.get(), nullptr);

  const std::string bytes = util::readAll(fd_.get(), path_);
  found_ = readJournal(bytes, key);
  if (found_.damaged) {
    try {
      util::writeFileAtomically(fs::path(path_.string() + std::string(kSetAside)), bytes,
                                util::recordTemporaryPrefix(kJournals), 0600);
    } catch (const std::exception&) {
      // Setting the damaged journal aside is a courtesy; starting afresh is what matters.
    }
  }
  if (found_.wholeBytes == 0) {
    begin(key);
    return;
  }
  if (found_.wholeBytes < bytes.size() &&
      ::ftruncate(fd_.get(), static_cast<off_t>(found_.wholeBytes)) != 0) {
    util::throwErrno(path_);
  }
  size_ = static_cast<int64_t>(found_.wholeBytes);
}

void Journal::begin(const std::string& key) {
  if (::ftruncate(fd_.get(), 0) != 0) util::throwErrno(path_);
  size_ = 0;
  append(std::string(kMagic) + key);
}

void Journal::append(const std::string& payload) {
  const std::string record = frame(payload);
  util::unlessInterrupted([&] {
    size_t done = 0;
    while (done < record.size()) {
      const ssize_t wrote = ::pwrite(fd_.get(), record.data() + done, record.size() - done,
                                     static_cast<off_t>(size_) + static_cast<off_t>(done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        // A part-written record would be taken for a torn one; cut it off now, if the disk
        // lets.
        [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), static_cast<off_t>(size_));
        util::throwErrno(path_, error);
      }
      done += static_cast<size_t>(wrote);
    }
  });
  if (::fdatasync(fd_.get()) != 0) util::throwErrno(path_);
  size_ += static_cast<int64_t>(record.size());
}

void Journal::record(int64_t number, const RecordedChunk& chunk) {
  const std::lock_guard lock(mutex_);
  append(chunkPayload(number, chunk));
  recorded_ = true;
}

void Journal::markFinished() {
  const std::lock_guard lock(mutex_);
  // A journal found finished, with nothing recorded since, says so already: a rerun of a
  // finished job leaves it as it was.
  if (found_.finished && !recorded_) return;
  append(std::string(1, kFinished));
}

bool Journal::holdsChunks() const {
  const std::lock_guard lock(mutex_);
  return recorded_ || !found_.chunks.empty();
}

void Journal::remove() {
  const std::lock_guard lock(mutex_);
  util::unlessInterrupted([&] {
    std::error_code ignored;
    fs::remove(path_, ignored);
  });
  fd_.reset();
}

void removeOldJournals(const fs::path& folder, std::chrono::hours age) {
  util::removeUnlocked(
      folder,
      [](const std::string& name) {
        const std::string_view kept =
            name.ends_with(kSetAside)
                ? std::string_view(name).substr(0, name.size() - kSetAside.size())
                : std::string_view(name);
        return util::isRecordName(kept, kJournals) ||
               util::isAtomicTemporary(name, util::recordTemporaryPrefix(kJournals));
      },
      [](const fs::path& journal) { return journal; }, age);
}

}  // namespace sorafumi::job
