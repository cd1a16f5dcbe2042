#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorafumi::download {

// The Chrome profiles whose cookies a download may borrow: the names of the entries directly
// in `chromeDir` that are "Default" or begin with "Profile " (case as written), "Default"
// first and the rest in natural order, names that compare equal keeping the listing's order.
// When no name qualifies, or the folder cannot be listed, the single name "Default".
std::vector<std::string> chromeProfiles(const std::filesystem::path& chromeDir);

}  // namespace sorafumi::download
