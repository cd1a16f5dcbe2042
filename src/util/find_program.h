#pragma once

#include <string>
#include <string_view>

namespace sorafumi::util {

// The absolute path of the first executable called `name` in the folders of `searchPath` (a
// PATH value: folders separated by ":"), or `fallback` when there is none. Empty entries, which
// would mean the current folder, are never trusted.
std::string findProgram(const std::string& name, std::string_view searchPath,
                        const std::string& fallback);

}  // namespace sorafumi::util
