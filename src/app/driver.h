#pragma once

#include <string>
#include <vector>

#include "app/operations.h"
#include "common/settings.h"

namespace sorafumi::app {

// Runs the whole command line: "--out", help, version, the set-up words, the usage line,
// readiness, then each input in order; with "--stage", each input's document goes to its staged
// folder for the machine the input came from (document/staging.h); "--place" puts the documents
// that came back in place instead, without readiness. `args` are the process arguments without the
// program's name; "--" ends the options. `settings` give the home folder (for "~") and the places
// named in the help. Reports every error on one console line and returns the exit status: 0; 1 when
// anything failed; 2 for an unknown option, before anything is fetched or converted.
int runDriver(std::vector<std::string> args, const Settings& settings, const Operations& ops);

}  // namespace sorafumi::app
