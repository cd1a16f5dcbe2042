#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sorafumi::util {

// Runs `measure` in a copy of this process (fork, no exec) and hands back what it returned, or
// nothing when the copy did not live to say it: it was killed by a signal, crashed, or aborted.
// For work that a library cannot fail cleanly, such as an allocation that a C library asserts
// on or dereferences unchecked when memory runs out: the copy dies in the caller's place. The
// copy sees the caller's memory and limits as they are, runs only the calling thread, writes
// no core file and runs no exit handlers; what it changes stays in the copy. `measure` must
// not rely on other threads (their locks may be held forever in the copy). Throws
// std::system_error when the copy cannot be made.
std::optional<int64_t> inProcessCopy(const std::function<int64_t()>& measure);

}  // namespace sorafumi::util
