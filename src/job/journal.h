#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "speech/chunk_text.h"
#include "util/unique_fd.h"

namespace sorafumi::job {

// One finished chunk as the journal keeps it: what the engine said, before any repair, so that
// a later program repairs it by its own rules without recognising it again.
struct RecordedChunk {
  std::string audio;  // what identifies the samples it was recognised from (chunkAudioId)
  std::vector<speech::Phrase> phrases;
  bool operator==(const RecordedChunk&) const = default;
};

using RecordedChunks = std::map<int64_t, RecordedChunk>;

// What the bytes of a journal file hold for one key.
//
// On disk: records of [payload length, 4 bytes little-endian][8 hex digits of the SHA-256 of
// those 4 bytes][16 hex digits of the payload's SHA-256][payload]. The first record holds the
// format and the key; each later one a finished chunk (its number, audio identity and phrases)
// or the mark that the job's document was written. The length's own check tells a torn last
// record (an append the run died in) from a length damaged in the middle.
struct JournalContents {
  RecordedChunks chunks;  // by number; a later record of a number replaces an earlier one
  bool finished = false;  // the document was written after the last chunk was recorded
  size_t wholeBytes = 0;  // where the last whole record ends; what follows was torn
  bool damaged = false;   // damaged before its end, or another key's: nothing is to be used
};

// Reads `bytes` as the journal of `key`. A torn end (a record cut short, or the zeros a power
// cut can leave) is left out; any other damage, or a key of another job, gives `damaged` and
// nothing else. A record whose sums hold but whose contents no run writes is damage too: more
// phrases than its bytes can hold, a chunk number past any recording, or a phrase with a time
// stamp outside the bounds any chunk of its number has under the cut rule (Geometry::
// earliestStart and latestEnd; not a finite number within them), engine times outside [0, twice the
// chunk and a decoding window], a negative window or a no-speech probability outside [0, 1].
// Every phrase found can thus be repaired and shown without any arithmetic overflowing. Pure:
// no file is touched.
JournalContents readJournal(std::string_view bytes, std::string_view key);

// The finished chunks of one job, kept on disk so that a job that was interrupted (a signal, a
// crash, a power loss, a full disk at the very end) goes on where it stopped, and one that was
// finished can be written again without recognising anything. A journal belongs to one key,
// the text of everything besides the audio that decides a job's lines (the input's content,
// the model, the settings); it never applies to another. The file is readable by its owner
// only (it holds transcript text) and locked while a job uses it.
class Journal {
 public:
  // Opens the journal of `key` in `folder` (made when missing) and reads it. A torn end is cut
  // off; a journal damaged anywhere else is set aside as "<name>.damaged" (0600) and begun
  // afresh. Throws std::system_error: errc::resource_unavailable_try_again when another run
  // holds the journal, the platform's error when it cannot be made, read or written (EINVAL or
  // ELOOP when something else than a regular file stands at its name: util::openRegularFile);
  // a journal that could not take its first record is not left behind.
  Journal(const std::filesystem::path& folder, const std::string& key);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // What earlier runs recorded, as found at opening; recording does not change it.
  const JournalContents& found() const { return found_; }
  const std::filesystem::path& path() const { return path_; }

  // Appends chunk `number` and makes it durable before returning. Safe to call from several
  // threads. Throws std::system_error when the record cannot be written; a record cut short by
  // the failure is taken off again where the disk lets.
  void record(int64_t number, const RecordedChunk& chunk);

  // Marks the job's document as written, unless the journal said so already and nothing was
  // recorded since. Throws as record() does.
  void markFinished();

  // Whether the journal holds any chunk, found at opening or recorded since.
  bool holdsChunks() const;

  // Removes the journal, unless the run is being interrupted. Errors are ignored.
  void remove();

 private:
  void load(const std::filesystem::path& folder, const std::string& key);
  void discardIfEmpty();
  void begin(const std::string& key);
  void append(const std::string& payload);

  std::filesystem::path path_;
  util::UniqueFd fd_;
  JournalContents found_;
  mutable std::mutex mutex_;  // guards what follows
  int64_t size_ = 0;          // where the next record goes
  bool recorded_ = false;
};

// Removes the journals in `folder` (and their set-aside copies, whole or half-written) that no
// run has touched for `age` and no run holds.
void removeOldJournals(const std::filesystem::path& folder, std::chrono::hours age);

}  // namespace sorafumi::job
