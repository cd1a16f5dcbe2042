#include "download/checksum_list.h"

#include "util/text.h"

namespace sorafumi::download {

std::string expectedDigest(std::string_view list, std::string_view assetName) {
  const std::string suffix = " " + std::string(assetName);
  for (std::string line : util::nonEmptyLines(list)) {
    // A mirror may serve the list with CRLF line ends.
    if (line.ends_with('\r')) line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    // A line of spaces alone ends with the suffix of an empty name, yet has no word.
    if (!line.ends_with(suffix) || start == std::string::npos) continue;
    return line.substr(start, line.find(' ', start) - start);
  }
  return {};
}

}  // namespace sorafumi::download
