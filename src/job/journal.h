#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace sorafumi::job {

// The finished chunks of one job, kept on disk so that a job that was interrupted (a signal, a
// crash, a power loss, a full disk at the very end) goes on where it stopped. A journal belongs
// to one key, the text of everything that decides a job's lines (the input's content, the
// model, the settings); it never applies to another. The file is locked while a job uses it.
//
// On disk: records of [payload length, 4 bytes little-endian][first 16 hex digits of the
// payload's SHA-256][payload]. The first record holds the key; each later one holds one
// chunk's number and lines.
class Journal {
 public:
  // Opens the journal of `key` in `folder` (both made when missing) and reads the chunks it
  // holds. A torn last record (the run died while appending it) is dropped; a journal that is
  // damaged elsewhere or belongs to another key is set aside as "<name>.damaged" and begun
  // afresh. Throws a Failure when another run holds the journal (the same input is being
  // transcribed right now), std::system_error when it cannot be read or written.
  Journal(const std::filesystem::path& folder, const std::string& key);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The chunks recorded so far, by number.
  const std::map<int64_t, std::vector<std::string>>& chunks() const { return chunks_; }
  const std::filesystem::path& path() const { return path_; }

  // Appends chunk `number` with its lines and makes it durable before returning. Safe to call
  // from several threads. Throws std::system_error when the record cannot be written.
  void record(int64_t number, const std::vector<std::string>& lines);

  // Removes the journal: its job is done. Errors are ignored.
  void remove();

 private:
  void begin();
  void append(const std::string& payload);

  std::filesystem::path path_;
  std::string key_;
  util::UniqueFd fd_;
  int64_t size_ = 0;  // where the next record goes
  std::map<int64_t, std::vector<std::string>> chunks_;
  std::mutex mutex_;
};

// The journal's file name for `key` inside its folder.
std::string journalName(const std::string& key);

// Removes the journals in `folder` that no run has touched for `age` and no run holds: jobs
// that were given up.
void removeOldJournals(const std::filesystem::path& folder, std::chrono::hours age);

}  // namespace sorafumi::job
