// What the program hands the engine, watched at the engine's door: never fewer samples than
// the engine reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/engine_gate.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

// Ten minutes and 100 samples, detection off: the tail is a chunk of its own, 6 ms long. It holds
// no speech and never reaches the engine, whose spectrogram would read past it.
TEST(EngineMinimum, AChunkTooShortForTheEngineIsNotHandedToIt) {
  TempDir dir;
  for (const char* folder : {"home", "tmp"}) fs::create_directories(dir / folder);
  const fs::path input = dir / "talk.wav";
  writeWav(input, silence(600) + std::vector<int16_t>(100, 1000));
  const EngineGate gate(dir / "engine");
  const ProgramRun run =
      runSorafumi({input.string()},
                  gate.recording({{"HOME", (dir / "home").string()},
                                  {"TMPDIR", (dir / "tmp").string()},
                                  {"XDG_STATE_HOME", (dir / "state").string()},
                                  {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                  {"SORAFUMI_VAD_MODEL", "none"}}));
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.console.size(), 5u) << run.out;
  EXPECT_EQ(std::vector<std::string>(run.console.begin() + 1, run.console.end() - 1),
            (std::vector<std::string>{"  長さ 0:10:00（2個に分けて文字にします）",
                                      "  1/2 済み（0:10:00 まで）", "  2/2 済み（0:10:00 まで）"}));
  EXPECT_EQ(gate.handed(), std::vector<int64_t>{600 * 16000});
}

}  // namespace
