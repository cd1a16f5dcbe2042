#include "download/checksum_list.h"

#include "util/text.h"

namespace sorafumi::download {

std::string expectedDigest(std::string_view list, std::string_view assetName) {
  const std::string suffix = " " + std::string(assetName);
  for (const std::string& line : util::nonEmptyLines(list)) {
    if (!line.ends_with(suffix)) continue;
    const size_t start = line.find_first_not_of(' ');
    // The suffix holds a non-space character, so a matching line always has a first word.
    return line.substr(start, line.find(' ', start) - start);
  }
  return {};
}

}  // namespace sorafumi::download
