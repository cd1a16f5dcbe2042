#include <unistd.h>

#include <string>
#include <vector>

#include "app/driver.h"
#include "app/leftovers.h"
#include "app/operations.h"
#include "common/settings.h"
#include "common/status_line.h"
#include "util/signal_cleanup.h"

int main(int argc, char** argv) {
  // First, while this is the only thread: every later thread inherits the blocked signals.
  sorafumi::util::installSignalCleanup();
  const sorafumi::Settings settings = sorafumi::settingsFromEnvironment();
  // Decided once: the live line is for a person at a terminal that can redraw a line, never
  // for a pipe or a file.
  sorafumi::enableStatusLine(::isatty(STDOUT_FILENO) == 1 &&
                             sorafumi::terminalCanRedraw(settings.terminal));
  sorafumi::app::removeLeftovers(settings);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return sorafumi::app::runDriver(args, settings, sorafumi::app::realOperations(settings));
}
