/*
 * Runs one table of texts through a strict, a leading-digits and an unsigned reading, then checks
 * the upper edge of int64_t.
 */
#include "util/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace sorafumi::util;

// What every reader of whole numbers accepts: settings, records, listings of the system and of
// other programs all take the same texts.
TEST(WholeNumber, DigitsAloneWithinTheType) {
  const struct {
    const char* text;
    std::optional<int> whole;    // wholeNumber<int>
    // Text after the digits is ignored, so "0x10" gives 0, but a number too large is refused
    // whole: "2147483648" is not shortened to 214748364.
    std::optional<int> leading;  // leadingWholeNumber<int>
    // One past the int maximum still fits here, while "-12" is refused and not wrapped to a large
    // value.
    std::optional<uint32_t> unsignedWhole;
  } cases[] = {
      {"0", 0, 0, 0u},
      {"007", 7, 7, 7u},
      {"2147483647", 2147483647, 2147483647, 2147483647u},
      {"2147483648", std::nullopt, std::nullopt, 2147483648u},
      {"-12", -12, -12, std::nullopt},
      {"+12", std::nullopt, std::nullopt, std::nullopt},
      {" 12", std::nullopt, std::nullopt, std::nullopt},
      {"12 kB", std::nullopt, 12, std::nullopt},
      {"12\n", std::nullopt, 12, std::nullopt},
      {"1.5", std::nullopt, 1, std::nullopt},
      {"0x10", std::nullopt, 0, std::nullopt},
      {"max", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeNumber<int>(c.text), c.whole) << c.text;
    EXPECT_EQ(leadingWholeNumber<int>(c.text), c.leading) << c.text;
    EXPECT_EQ(wholeNumber<uint32_t>(c.text), c.unsignedWhole) << c.text;
  }
  // The maximum, 2^63 - 1, reads exactly; one more gives no value, neither wrapping nor stopping
  // at the maximum.
  EXPECT_EQ(wholeNumber<int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(wholeNumber<int64_t>("9223372036854775808"), std::nullopt);
}
