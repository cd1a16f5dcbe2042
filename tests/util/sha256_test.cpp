#include "util/sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

using sorafumi::util::sha256Hex;

namespace {

struct DigestCase {
  const char* name;
  std::string content;
  const char* digest;
};

class Sha256Test : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, MatchesTheStandardDigest) {
  TempDir dir;
  writeFile(dir / "file", GetParam().content);
  EXPECT_EQ(sha256Hex(dir / "file"), GetParam().digest);
}

// FIPS 180-4 example vectors; the million-byte one spans many read blocks, and the one of
// 65537 bytes ends one byte past a block.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"BlockPlusOne", std::string(65537, '\0'),
                   "3266304f31be278d06c3bd3eb9aa3e00c59bedec0a890de466568b0b90b0e01f"}),
    [](const testing::TestParamInfo<DigestCase>& param) { return param.param.name; });

TEST(Sha256, DigestOfBinaryBytesIsLowercaseHex) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  writeFile(dir / "bytes", bytes);
  const std::string digest = sha256Hex(dir / "bytes");
  EXPECT_EQ(digest, "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
}

TEST(Sha256, MissingFileThrowsNamingIt) {
  TempDir dir;
  try {
    sha256Hex(dir / "absent");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos);
  }
}

}  // namespace
