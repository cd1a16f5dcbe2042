#include "download/checksum_list.h"

#include <gtest/gtest.h>

#include <string>

using namespace sorafumi::download;

// The digest of exactly the asset named, as the list writes it; the inputs the fuzzer found to
// crash the reader give nothing.
TEST(ExpectedDigest, TheFirstWordOfTheAssetsLine) {
  const std::string digest(64, 'a');
  const struct {
    const char* name;
    std::string list;
    std::string asset;
    std::string digest;
  } cases[] = {
      {"its own line among others",
       std::string(64, 'b') + "  yt-dlp\n" + digest + "  yt-dlp_linux\n" + std::string(64, 'c') +
           "  yt-dlp_linux.zip\n",
       "yt-dlp_linux", digest},
      {"indented, one space apart", "   " + digest + " yt-dlp_linux", "yt-dlp_linux", digest},
      {"the first of two lines", digest + "  x\n" + std::string(64, 'd') + "  x\n", "x", digest},
      {"as written, upper case too", "ABC  x\n", "x", "ABC"},
      {"a name inside a longer one", digest + "  yt-dlp_linux_aarch64\n", "yt-dlp_linux", ""},
      {"no line for it", digest + "  other\n", "yt-dlp_linux", ""},
      {"an empty list", "", "yt-dlp_linux", ""},
      {"CRLF line ends", "x  other\r\n" + digest + "  yt-dlp_linux\r\n", "yt-dlp_linux", digest},
      {"a carriage return inside the name is no line end", digest + "  yt-dlp\r_linux\n",
       "yt-dlp_linux", ""},
      // Found by the fuzzer: an empty name and a line of spaces alone threw out_of_range.
      {"an empty name and a line of spaces", "\n \nx\n", "", ""},
      {"an empty name and a line of words", "  \n" + digest + " \n", "", digest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expectedDigest(c.list, c.asset), c.digest) << c.name;
  }
}
