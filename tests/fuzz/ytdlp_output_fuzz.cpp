// What the program reads from yt-dlp's output, on any bytes: the downloader is a program of
// its own, updated on its own, and prints what the site gave it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/ytdlp_output.h"
#include "fuzz_check.h"

using namespace sorafumi::download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  // Each answer is one line of the output as it stands, or nothing.
  const std::string path = savedPath(out);
  FUZZ_CHECK(path.find('\n') == std::string::npos && out.find(path) != std::string_view::npos);
  FUZZ_CHECK(path.empty() == (path.find_first_not_of(" \t") == std::string::npos));
  const std::string reason = failureReason(out);
  FUZZ_CHECK(reason.find('\n') == std::string::npos && out.find(reason) != std::string_view::npos);
  FUZZ_CHECK(reason.empty() == (out.find_first_not_of('\n') == std::string_view::npos));
  cookiesUnreadable(reason);
  return 0;
}
