#include "speech/decoding_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace sorafumi::speech;

// A setting changed in the table changes what the engine is given and the journal's key: no
// journal of other settings is resumed as if of these.
TEST(DecodingTable, EverySettingSetsTheEngineAndIsInTheJournalsKey) {
  const std::vector<DecodingSetting> table(decodingTable().begin(), decodingTable().end());
  const whisper_full_params given = decodingSettingsOf(table, 1);
  const std::string key = decodingIdentityOf(table);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    std::vector<DecodingSetting> changed = table;
    changed[i].value = table[i].value == 0 ? 1 : 0;  // a number, or a switch turned
    changed[i].text = "x";
    const whisper_full_params other = decodingSettingsOf(changed, 1);
    EXPECT_NE(std::memcmp(&given, &other, sizeof given), 0) << "the engine is given the same";
    EXPECT_NE(decodingIdentityOf(changed), key);
  }
  EXPECT_EQ(decodingIdentity(), key);
  const whisper_full_params again = decodingSettingsOf(table, 1);
  EXPECT_EQ(std::memcmp(&given, &again, sizeof given), 0);
}

// The quality benchmark runs whisper-cli "with the program's settings": the flags it gives are
// these settings, so that a change here is not measured against the old ones there.
TEST(DecodingTable, TheBenchmarksWhisperCliIsGivenTheseSettings) {
  const std::string bench =
      readFile(std::filesystem::path(SORAFUMI_SOURCE_DIR) / "bench/quality-bench.sh");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bench, m, std::regex(R"(-bs (\d+) -bo (\d+) -mc (\d+))")));
  const whisper_full_params p = decodingSettings(1);
  EXPECT_EQ(std::stoi(m[1]), p.beam_search.beam_size);
  EXPECT_EQ(std::stoi(m[2]), p.greedy.best_of);
  EXPECT_EQ(std::stoi(m[3]), p.n_max_text_ctx);
  ASSERT_TRUE(std::regex_search(bench, m, std::regex(R"(--vad -vm "\$vad" -vmsd (\d+))")));
  EXPECT_EQ(std::stod(m[1]), speechDetectionSettings().max_speech_duration_s);
}
