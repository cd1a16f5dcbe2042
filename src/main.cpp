#include <string>
#include <vector>

#include "app/driver.h"
#include "app/operations.h"
#include "common/signal_cleanup.h"

int main(int argc, char** argv) {
  // First, while this is the only thread: every later thread inherits the blocked signals.
  installSignalCleanup();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runDriver(args, realOperations());
}
