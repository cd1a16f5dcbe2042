#pragma once

#include <filesystem>
#include <string_view>

#include "util/temporary_file.h"

namespace sorafumi::util {

// Writes a file that users keep so that the destination holds, at every moment, either its
// former content or the complete new one. The text goes to a temporary file in the
// destination's own folder (so the final rename stays on one file system and is atomic), named
// by the caller's prefix and a few random letters: short, so that a destination whose name is
// near the file system's limit still gets one. Errors are std::system_error naming the path
// and the system's reason.
class AtomicFile {
 public:
  // Creates the temporary file with the permission bits `mode` under the umask (by default
  // those any new file gets). Fails here when the folder cannot take a new file, before any
  // content is made.
  AtomicFile(std::filesystem::path destination, std::string_view temporaryPrefix,
             mode_t mode = 0666);

  // Gives the file exactly the permission bits `mode`, whatever the umask.
  void setPermissions(mode_t mode);
  void write(std::string_view data);
  // Makes the written text durable and puts it in place. Call at most once; after a failure
  // the destination is untouched and the temporary file goes with the destructor.
  void commit();

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temporary() const { return temporary_.path(); }

 private:
  std::filesystem::path destination_;
  TemporaryFile temporary_;
};

// Whether `name` is that of a temporary file the functions here make with `temporaryPrefix`:
// what a run that was killed while writing left behind.
bool isAtomicTemporary(std::string_view name, std::string_view temporaryPrefix);

// The whole of `text` as the new content of `destination`, atomically as above.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view text,
                         std::string_view temporaryPrefix, mode_t mode = 0666);

// Moves the file `from` to `to` without ever replacing what is at `to`: `to` appears whole in
// one step, as a second name of `from` where both lie on one file system, else as a copy made
// durable first in `to`'s folder (a temporary file named by `temporaryPrefix`, with `from`'s
// permission bits). Then `from` is removed; when that fails it stays as a copy. Throws
// std::system_error naming `to`, with std::errc::file_exists when something is there already;
// `from` then stays as it was.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view temporaryPrefix);

// As moveWithoutReplacing, but `from` stays: the file then has both names (or `to` is a copy).
void addWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string_view temporaryPrefix);

// As addWithoutReplacing, for the file `from` of the open folder `folder` (a descriptor, or
// AT_FDCWD), as openat(2) resolves it, a symbolic link at `from` never followed.
void addWithoutReplacingAt(int folder, const std::filesystem::path& from,
                           const std::filesystem::path& to, std::string_view temporaryPrefix);

}  // namespace sorafumi::util
