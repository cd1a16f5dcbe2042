#pragma once

#include <string_view>

namespace sorafumi {

// True exactly when `text` begins with "http://" or "https://". Tested as typed: case
// matters and nothing is trimmed, so "HTTP://x" and " https://x" are file names.
bool isLink(std::string_view text);

}  // namespace sorafumi
