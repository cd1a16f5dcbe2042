#pragma once

#include <sys/types.h>

#include <filesystem>

#include "util/unique_fd.h"

namespace sorafumi::util {

// Opens `path` as open(2) does with `flags` (and `mode` for a file it creates), but only as a
// regular file, for folders that others may write into (a shared temporary or output folder, a
// state folder under a home others can reach): a symbolic link at `path` is not followed, and
// a named pipe, socket or device there is refused without being waited on or read. Returns the
// descriptor, close-on-exec and blocking as usual, or an empty one with errno set: ELOOP for a
// symbolic link, EISDIR for a folder, EINVAL for anything else that is not a regular file, or
// the system's own reason.
UniqueFd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The same for `name` in the open folder `folder` (a descriptor, or AT_FDCWD), as openat(2)
// resolves it: relative to that very folder, whatever has been renamed into its place since.
UniqueFd openRegularFileAt(int folder, const std::filesystem::path& name, int flags,
                           mode_t mode = 0);

}  // namespace sorafumi::util
