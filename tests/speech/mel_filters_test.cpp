#include "speech/mel_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/sha256.h"

using namespace sorafumi::speech;

// Bit for bit the filters numpy computes for Whisper's 80 and 128 bands (the SHA-256 of the
// little-endian floats of tests/tools/fetch_model.py's mel_filters), the sign of each zero
// included.
TEST(MelFilters, AreNumpysBitForBit) {
  for (const auto& [mels, digest] :
       {std::pair{80, "2150c30cbbeb6029f52002ffa666c1c72d83dbf53f463cb8462052055806e891"},
        std::pair{128, "aaac37f621282123f884373225515a47f119d6635d1fecd7fd78700fd961ae1c"}}) {
    const std::vector<float> filters = melFilters(mels);
    ASSERT_EQ(filters.size(), static_cast<size_t>(mels * kFrequencyBins));
    EXPECT_EQ(sorafumi::util::sha256OfBytes(std::string_view(
                  reinterpret_cast<const char*>(filters.data()), filters.size() * sizeof(float))),
              digest)
        << mels;
  }
}
