// The digest a release's checksum list gives, on any list and any asset name: the list is
// downloaded. The input's first line is the asset name, the rest the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/checksum_list.h"
#include "fuzz_check.h"

using namespace sorafumi::download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\n');
  const std::string_view name = input.substr(0, end);
  const std::string_view list = end == std::string_view::npos ? "" : input.substr(end + 1);
  const std::string digest = expectedDigest(list, name);
  // One word of one line of the list, followed there by the name.
  FUZZ_CHECK(digest.find_first_of(" \n") == std::string::npos);
  FUZZ_CHECK(digest.empty() || list.find(digest) != std::string_view::npos);
  return 0;
}
