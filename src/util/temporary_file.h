#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/signal_cleanup.h"
#include "util/unique_fd.h"

namespace sorafumi::util {

// A new file that vanishes unless its owner keeps it: removed by the destructor, and by the
// signal watcher when the run is interrupted. It is created exclusively (O_EXCL: never through
// a file or link that someone else put there) and written through the descriptor it was
// created with, so nothing can be swapped in under its name between creation and use. The
// descriptor holds an exclusive lock (util/file_lock.h) for as long as it is open, so that a
// file left by a run that was killed can be told from one in use.
//
// Errors are std::system_error naming the path and the system's reason.
class TemporaryFile {
 public:
  // Creates `folder`/`prefix` + random letters + `suffix` (`folder` must exist) with the
  // permission bits `mode` under the umask. isTemporaryName() recognises the name.
  TemporaryFile(const std::filesystem::path& folder, std::string_view prefix,
                std::string_view suffix = "", mode_t mode = 0600);
  // Creates exactly `path`, for a name that other processes must find (a claim on a name).
  // Throws std::system_error with std::errc::file_exists when something is there already.
  static TemporaryFile named(const std::filesystem::path& path, mode_t mode = 0600);
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Open for reading and writing until keepAs(); -1 afterwards.
  int fd() const { return fd_.get(); }

  void write(std::string_view data);
  // Makes the content durable, closes the file and renames it over `destination` in one step
  // (`destination` must be on the same file system: in practice, in the same folder). From
  // then on the file is no longer temporary. Call at most once; after a failure the file is
  // still temporary and goes with the destructor.
  void keepAs(const std::filesystem::path& destination);

 private:
  TemporaryFile() = default;
  void create(const std::filesystem::path& path, mode_t mode);

  std::filesystem::path path_;
  UniqueFd fd_;
  RemovedOnSignal removal_;
  bool kept_ = false;
};

// A new folder, readable by its owner only, that is removed with everything in it by the
// destructor (errors ignored) and by the signal watcher. Created exclusively: a folder of the
// same name that is already there is someone else's and never used.
class TemporaryFolder {
 public:
  // Creates `parent` (with its parents) if needed, then `parent`/`makeName()`, asking for
  // another name while the one given is taken. Throws std::system_error.
  TemporaryFolder(const std::filesystem::path& parent,
                  const std::function<std::string()>& makeName);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  RemovedOnSignal removal_;
};

// Whether `name` is one that TemporaryFile(folder, prefix, suffix) makes: so that a sweep finds
// what runs that were killed left, and nothing else.
bool isTemporaryName(std::string_view name, std::string_view prefix, std::string_view suffix);

// A new random (version 4) UUID in its standard 36-character text form, upper-case.
std::string randomUuid();

// Whether `text` has the form randomUuid() gives: upper-case hexadecimal digits in groups of 8,
// 4, 4, 4 and 12, joined by '-'.
bool isRandomUuid(std::string_view text);

}  // namespace sorafumi::util
