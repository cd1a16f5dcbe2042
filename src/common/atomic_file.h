#pragma once

#include <filesystem>
#include <string_view>

#include "common/signal_cleanup.h"

// Writes a file that users keep so that the destination holds, at every moment, either its
// former content or the complete new one. The text goes to a temporary file in the
// destination's own folder (so the final rename stays on one file system and is atomic);
// commit() flushes it to disk and renames it over the destination. A temporary file that was
// not committed is removed by the destructor, and by the signal watcher on SIGINT/SIGTERM.
//
// Errors are std::system_error naming the path and the system's reason.
class AtomicFile {
 public:
  // Creates the temporary file, with the permissions a new file gets under the umask.
  explicit AtomicFile(std::filesystem::path destination);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::string_view data);
  // Makes the written text durable and puts it in place. Call at most once; after a failure
  // the destination is untouched and the temporary file goes with the destructor.
  void commit();

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
  RemovedOnSignal removedOnSignal_;
};

// The whole of `text` as the new content of `destination`, atomically as above.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view text);
