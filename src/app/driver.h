#pragma once

#include <string>
#include <vector>

#include "app/operations.h"
#include "common/settings.h"

namespace sorafumi::app {

// Runs the whole command line: "--out", the set-up words, the usage line, readiness, then each
// input in order. `args` are the process arguments without the program's name; `settings`
// give the home folder (for "~") and the default folder for links. Reports every error on one
// console line and returns the exit status (0, or 1 when anything failed).
int runDriver(std::vector<std::string> args, const Settings& settings, const Operations& ops);

}  // namespace sorafumi::app
