#include "common/hms.h"

#include <gtest/gtest.h>

#include <limits>

using sorafumi::hms;

TEST(Hms, FormatsTruncatedSecondsWithUnpaddedHours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},      {0.999, "0:00:00"},   {59.99, "0:00:59"},    {599.5, "0:09:59"},
      {600, "0:10:00"},    {3599.99, "0:59:59"}, {3600, "1:00:00"},     {3725.9, "1:02:05"},
      {35999, "9:59:59"},  {36000, "10:00:00"},  {360000, "100:00:00"}, {-61.5, "0:-1:-1"},
      {-3661, "-1:-1:-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(hms(c.seconds), c.text) << c.seconds;
}

TEST(Hms, ValuesOutsideTheIntegerRangeAreClampedNotUndefined) {
  EXPECT_EQ(hms(std::numeric_limits<double>::quiet_NaN()), "0:00:00");
  EXPECT_EQ(hms(std::numeric_limits<double>::infinity()), "2562047788015215:30:07");
  EXPECT_EQ(hms(-std::numeric_limits<double>::infinity()), "-2562047788015215:-30:-8");
}
