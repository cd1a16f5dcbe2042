// The live line through a whole job whose time goes into the engine: a resumed job on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "proc/child_process.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// After a resume that reuses chunks 2 and 3 (the first was edited), the line names chunk 1,
// the one being recognised, not the count of chunks done.
TEST(LiveLineAfterResume, NamesTheChunkBeingRecognised) {
  TempDir dir;
  const fs::path input = dir / "lecture.wav";
  const auto made =
      sorafumi::proc::run("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-stream_loop",
                                              "-1", "-i", fixturePath("speech_ja.wav").string(),
                                              "-t", "1210", "-c:a", "pcm_s16le", input.string()});
  ASSERT_TRUE(made.ok) << made.err;
  const std::map<std::string, std::string> env = {
      {"HOME", (dir / "home").string()},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
      {"SORAFUMI_VAD_MODEL", "none"}};
  const ProgramRun first = runSorafumi({input.string()}, env);
  ASSERT_EQ(first.status, 0) << first.out;
  {
    // A second of the first chunk bleeped.
    std::fstream wav(input, std::ios::binary | std::ios::in | std::ios::out);
    wav.seekp(44 + 2 * 60 * 16000);
    const std::vector<int16_t> beep(16000, 3000);
    wav.write(reinterpret_cast<const char*>(beep.data()),
              static_cast<std::streamsize>(beep.size() * 2));
    ASSERT_TRUE(wav.good());
  }

  const TerminalRun run = runInTerminal({input.string()}, env);
  EXPECT_EQ(run.status, 0) << run.raw;
  ASSERT_GE(run.screen.size(), 3u) << run.raw;
  EXPECT_EQ(run.screen[2], "  前回の続きから始めます（2/3 済み）");
  std::vector<std::string> chunkDraws;
  for (const std::string& draw : liveLineDraws(run.raw)) {
    if (draw.find("文字にしています") != std::string::npos) chunkDraws.push_back(draw.substr(0, 6));
  }
  ASSERT_FALSE(chunkDraws.empty()) << run.raw;
  EXPECT_EQ(chunkDraws, std::vector<std::string>(chunkDraws.size(), "  1/3 ")) << run.raw;
}

}  // namespace
