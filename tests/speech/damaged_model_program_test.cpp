// Damaged model files handed to the executable, as a user would: each one must end the run
// with the one line that names the file, status 1, no signal and nothing left behind, within a
// memory limit far below what the engine took from such files before they were checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/model_patches.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fs = std::filesystem;
using namespace model_patches;

namespace {

// A whole run on the generated models fits in well under this much address space.
constexpr const char* kMemoryLimit = "1073741824";

const std::string kModelNotLoaded =
    "❌ 音声認識モデルを読み込めませんでした（壊れているか、whisper.cpp の形式ではありません）：";
const std::string kVadNotLoaded =
    "❌ 音声区間検出モデルを読み込めませんでした（壊れているか、whisper.cpp "
    "の形式ではありません）：";

// The address-space limit cannot be used under AddressSanitizer, which reserves terabytes of
// address space for its shadow memory; its own resident-size limit takes the place there.
ProgramRun runLimited(const std::vector<std::string>& args,
                      std::map<std::string, std::string> env) {
#if defined(__SANITIZE_ADDRESS__)
  env["ASAN_OPTIONS"] = "hard_rss_limit_mb=1024";
  return runSorafumi(args, env);
#else
  return runSorafumi(args, env, {"/usr/bin/prlimit", std::string("--as=") + kMemoryLimit, "--"});
#endif
}

struct Kind {
  std::string fixture;
  Layout (*layout)(const std::string&);
  std::vector<Patch> (*patches)();
  std::string variable;  // the setting that names the damaged file
  std::string reported;  // the line that reports it, before its path
};

void expectEachReported(const Kind& kind) {
  const std::string original = readFile(fixturePath(kind.fixture));
  const Layout layout = kind.layout(original);
  TempDir dir;
  const fs::path input = dir / "in" / "talk.wav";
  fs::create_directories(input.parent_path());
  writeWav(input, speech(1.0));
  fs::create_directories(dir / "tmp");
  const fs::path damaged = dir / "damaged.bin";
  const std::map<std::string, std::string> env = {
      {"HOME", (dir / "home").string()},
      {"TMPDIR", (dir / "tmp").string()},
      {"SORAFUMI_MODEL", fixturePath(kModel).string()},
      {"SORAFUMI_VAD_MODEL", fixturePath(kVad).string()},
  };

  for (const Patch& patch : kind.patches()) {
    SCOPED_TRACE(patch.what);
    std::string bytes = original;
    patch.apply(bytes, layout);
    writeFile(damaged, bytes);
    std::map<std::string, std::string> settings = env;
    settings[kind.variable] = damaged.string();

    const ProgramRun run = runLimited({input.string()}, settings);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, std::vector<std::string>{kind.reported + damaged.string()});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
    EXPECT_EQ(namesIn(input.parent_path()), std::set<std::string>{"talk.wav"});
  }
}

TEST(DamagedModelFiles, EachDamagedRecognitionModelIsReportedByTheProgram) {
  expectEachReported({kModel, whisperLayout, whisperPatches, "SORAFUMI_MODEL", kModelNotLoaded});
}

TEST(DamagedModelFiles, EachDamagedVoiceActivityModelIsReportedByTheProgram) {
  expectEachReported({kVad, vadLayout, vadPatches, "SORAFUMI_VAD_MODEL", kVadNotLoaded});
}

// The limit itself leaves room for a whole run, so the cases above fail only by the damage.
TEST(DamagedModelFiles, UndamagedModelsTranscribeWithinTheSameLimit) {
  TempDir dir;
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(1.0));
  fs::create_directories(dir / "tmp");
  const ProgramRun run =
      runLimited({input.string()}, {{"HOME", (dir / "home").string()},
                                    {"TMPDIR", (dir / "tmp").string()},
                                    {"SORAFUMI_MODEL", fixturePath(kModel).string()},
                                    {"SORAFUMI_VAD_MODEL", fixturePath(kVad).string()}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(dir / "talk_文字起こし.md"));
}

}  // namespace
