#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Permissions do not bind root, so tests of a folder that may not be written or read run the
// program as "nobody" when they run as root. The launcher for runSorafumi() that does so, or
// none when the tests do not run as root. When the program cannot be run as another user
// (no setpriv, or the program or a fixture below a folder closed to others), `whyNot` says why
// and the test should skip.
std::vector<std::string> otherUserLauncher(std::string& whyNot);
