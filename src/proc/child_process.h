#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sorafumi::proc {

// Running a program to its end. Both calls take the program by absolute path (no search
// path, no shell), hand it the arguments unchanged, let it inherit the environment and the
// working directory, give it the null device as standard input (it never reads the terminal),
// and block until it has ended. Neither throws nor
// prints: a program that cannot be started comes back as ok == false with the reason in err.

// How a run ended and what it wrote.
struct Result {
  bool ok = false;       // started, and exited with status 0
  bool started = false;  // the program ran at all; when not, `err` says why
  std::string out;       // standard output (capture only), UTF-8 with U+FFFD for ill-formed bytes
  // Standard error, decoded the same way; why it did not start, if it did not: the program
  // and the cause in the user's words ("<program>：見つかりません").
  std::string err;
  int status = -1;       // the exit status; -1 when the program did not start or did not exit
  int signal = 0;        // the signal that ended the program; 0 when none did
  bool overdue = false;  // stopped by the time limit (Limit); `signal` is then SIGKILL
};

// A time limit for a run: none by default. Without `progress`, the program may run `limit` in
// all; with it, `progress` is asked about once a second while the program runs and the program
// may go `limit` without its answer changing (a program that works on, however long, is never
// stopped). Past the limit the program is killed with its whole process group and the run comes
// back as `overdue`.
struct Limit {
  std::chrono::milliseconds limit{0};
  std::function<uint64_t()> progress;
};

// Collects standard output and standard error, both untrimmed. Both pipes are drained
// together, so a child that fills one while the other is being read never hangs.
Result capture(const std::string& program, const std::vector<std::string>& args,
               const Limit& limit = {});

// Sends standard output to the null device and collects standard error only, trimmed of white
// space and newlines at both ends (what callers show of it is its message).
Result run(const std::string& program, const std::vector<std::string>& args,
           const Limit& limit = {});

}  // namespace sorafumi::proc
