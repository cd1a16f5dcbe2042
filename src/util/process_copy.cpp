#include "util/process_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/errno_error.h"
#include "util/unique_fd.h"

namespace sorafumi::util {

namespace {

[[noreturn]] void measureAndExit(const std::function<int64_t()>& measure, int answer) {
  // A crash of the copy is an expected answer, not something to debug.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  int64_t value = 0;
  try {
    value = measure();
  } catch (...) {
    ::_exit(1);
  }
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  ::_exit(::write(answer, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) ? 0 : 1);
}

}  // namespace

std::optional<int64_t> inProcessCopy(const std::function<int64_t()>& measure) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throwErrno("pipe");
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  const pid_t copy = ::fork();
  if (copy < 0) throwErrno("fork");
  if (copy == 0) measureAndExit(measure, writing.get());
  writing.reset();

  int64_t value = 0;
  char bytes[sizeof value];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(reading.get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  int status = 0;
  while (::waitpid(copy, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace sorafumi::util
