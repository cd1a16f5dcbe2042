#pragma once

#include <string_view>

namespace sorafumi {

// Writes `line` and a line feed to standard output as one write, then flushes, so that each
// line reaches the terminal when it is said. The only way the program writes to the console.
void say(std::string_view line);

}  // namespace sorafumi
