#pragma once

#include <string>
#include <vector>

namespace sorafumi::proc {

// Running a program to its end. Both calls take the program by absolute path (no search
// path, no shell), hand it the arguments unchanged, let it inherit the environment, the
// working directory and standard input, and block until it has ended. Neither throws nor
// prints: a program that cannot be started comes back as ok == false with the reason in err.
// `ok` is true exactly when the program started and exited with status 0.

struct CaptureResult {
  bool ok = false;
  std::string out;  // all of standard output, UTF-8 with U+FFFD for ill-formed bytes, untrimmed
  std::string err;  // all of standard error, decoded the same way, untrimmed
  int status = -1;  // the exit status; -1 when the program did not start or did not exit
  int signal = 0;   // the signal that ended the program; 0 when none did
};

struct RunResult {
  bool ok = false;
  std::string err;  // standard error, decoded as above, trimmed of white space and newlines
  int status = -1;  // as in CaptureResult
  int signal = 0;
};

// Collects standard output and standard error. Both pipes are drained together, so a child
// that fills one while the other is being read never hangs.
CaptureResult capture(const std::string& program, const std::vector<std::string>& args);

// Sends standard output to the null device and collects standard error only.
RunResult run(const std::string& program, const std::vector<std::string>& args);

}  // namespace sorafumi::proc
