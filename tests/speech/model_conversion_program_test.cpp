// A model by name through the executable, from a hub on a local server: a run killed while it
// fetches the model leaves nothing under the model's name, and the next run sweeps what it left
// and converts the model whole. (The miniature model is no model the engine can load: each run
// ends with the line that says so, after the conversion.)
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "speech/ggml_conversion.h"
#include "support/http_server.h"
#include "support/miniature_whisper.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wav.h"
#include "util/git_blob_id.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace {

const std::string kCommit = "89abcdef0123456789abcdef0123456789abcdef";

// Serves the miniature as "owner/mini"; its weights at `trickle` between pieces of 4 kB.
void serveMiniature(LocalHttpServer& server, const fs::path& source,
                    std::chrono::milliseconds trickle) {
  std::string tree = "[";
  for (const char* name : {"config.json", "vocab.json", "model.safetensors"}) {
    const std::string bytes = readFile(source / name);
    const bool weights = std::string(name) == "model.safetensors";
    HttpResponse response{200, bytes, {}};
    if (weights) {
      response.trickle = trickle;
      response.piece = 4096;
    }
    server.route("/owner/mini/resolve/" + kCommit + "/" + name, response);
    tree +=
        std::string(tree.size() > 1 ? "," : "") + R"({"type": "file", "path": ")" + name +
        R"(", "size": )" + std::to_string(bytes.size()) + R"(, "oid": ")" +
        sorafumi::util::gitBlobId(bytes) + R"(")" +
        (weights ? R"(, "lfs": {"oid": ")" + sorafumi::util::sha256OfBytes(bytes) + R"("})" : "") +
        "}";
  }
  server.route("/api/models/owner/mini/revision/main",
               {200, R"({"sha": ")" + kCommit + R"("})", {}});
  server.route("/api/models/owner/mini/tree/" + kCommit, {200, tree + "]", {}});
}

}  // namespace

TEST(ModelByName, AKilledConversionLeavesNothingAndTheNextRunConvertsWhole) {
  const TempDir dir;
  writeMiniature(dir / "source", {});
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(1.0));
  fs::create_directories(dir / "tmp");
  const fs::path models = dir / "home" / ".local/share/sorafumi/models";
  const fs::path converted = models / "owner--mini@89abcdef0123.bin";
  LocalHttpServer server;
  std::map<std::string, std::string> env{
      {"HOME", (dir / "home").string()},
      {"TMPDIR", (dir / "tmp").string()},
      {"XDG_DATA_HOME", ""},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"SORAFUMI_VAD_MODEL", "none"},
      {"HF_ENDPOINT", server.baseUrl()},
  };
  env["HF_ENDPOINT"].pop_back();

  serveMiniature(server, dir / "source", std::chrono::milliseconds(200));
  {
    BackgroundRun run({"--model", "owner/mini", input.string()}, env, dir / "killed.console");
    const auto downloading = [&] {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(models, error)) {
        if (entry.path().filename().string().starts_with(".sorafumi-convert-") &&
            fs::exists(entry.path() / "config.json")) {
          return true;
        }
      }
      return false;
    };
    ASSERT_TRUE(run.waitUntil(downloading, std::chrono::seconds(20)))
        << readFile(dir / "killed.console");
    run.signal(SIGKILL);
    ASSERT_TRUE(run.waitFor(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(fs::exists(converted));
  // What the killed run left is swept once it is older than a minute and nobody holds it.
  for (const auto& entry : fs::directory_iterator(models)) {
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }

  serveMiniature(server, dir / "source", std::chrono::milliseconds(0));
  const ProgramRun rerun = runSorafumi({"--model", "owner/mini", input.string()}, env);
  EXPECT_EQ(rerun.status, 1) << rerun.out;
  EXPECT_NE(rerun.out.find("owner/mini を Hugging Face から取得して、whisper.cpp の形に変換します"),
            std::string::npos)
      << rerun.out;
  EXPECT_NE(rerun.out.find("❌ 音声認識モデルを読み込めませんでした"), std::string::npos)
      << rerun.out;
  sorafumi::speech::convertToGgml(dir / "source", dir / "here.bin");
  EXPECT_TRUE(readFile(converted) == readFile(dir / "here.bin"));
  EXPECT_EQ(namesIn(models), (std::set<std::string>{converted.filename().string(),
                                                    converted.filename().string() + ".source"}));
}
