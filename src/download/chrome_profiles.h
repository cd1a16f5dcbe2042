#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::download {

// The Chrome profiles whose cookies a download may borrow: the names of the entries directly
// in `chromeDir` that are "Default" or begin with "Profile " (case as written), "Default"
// first and the rest in natural order, names that compare equal keeping the listing's order.
// When no name qualifies, or the folder cannot be listed, the single name "Default".
std::vector<std::string> chromeProfiles(const std::filesystem::path& chromeDir);

// The same rules over names already listed, in listing order.
std::vector<std::string> orderProfiles(std::vector<std::string> listed);

// File-name order as people read it: ASCII letters without regard to case, and runs of digits
// by their value ("Profile 2" before "Profile 10"; "Profile 02" equal to "Profile 2"). Other
// bytes compare by value, which for UTF-8 is code-point order. Negative, zero or positive.
int naturalCompare(std::string_view a, std::string_view b);

}  // namespace sorafumi::download
