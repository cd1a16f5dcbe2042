#include <string>
#include <vector>

#include "app/driver.h"
#include "app/operations.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return runDriver(args, realOperations());
}
