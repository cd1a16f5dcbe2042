// Readiness: downloading the speech assets from a local server into a temporary models folder,
// and the whole step through the sorafumi executable with generated models.
#include "speech/prepare_japanese.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "speech/ggml_conversion.h"
#include "speech/speech_recogniser.h"
#include "support/http_server.h"
#include "support/miniature_whisper.h"
#include "support/program.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "util/git_blob_id.h"
#include "util/sha256.h"

using namespace sorafumi::speech;
using sorafumi::Failure;

namespace fs = std::filesystem;

namespace {

const std::string kDownloadLine =
    "日本語の聞き取りの部品をダウンロードしています（初回だけ・数分かかることがあります）";
const std::string kNoJapanese = "この音声認識モデルは日本語に対応していないようです";

std::string digestOf(const TempDir& dir, const std::string& bytes) {
  const fs::path file = dir / "digest-input";
  writeFile(file, bytes);
  const std::string digest = sorafumi::util::sha256Hex(file);
  fs::remove(file);
  return digest;
}

class Readiness : public testing::Test {
 protected:
  void SetUp() override {
    server.route("/model.bin", {200, modelBytes, {}});
    server.route("/vad.bin", {200, vadBytes, {}});
    assets.model = {server.baseUrl() + "model.bin", "ggml-model.bin", modelBytes.size(),
                    digestOf(dir, modelBytes)};
    assets.vad = {server.baseUrl() + "vad.bin", "ggml-vad.bin", vadBytes.size(),
                  digestOf(dir, vadBytes)};
  }

  // Runs the readiness step with the support folder in `dir` and the given named files;
  // returns what it printed.
  std::string ready(std::map<std::string, std::string> env = {}) {
    sorafumi::Settings settings = testSettings(dir.path());
    settings.supportDir = dir / "support";
    settings.hubEndpoint = server.baseUrl().substr(0, server.baseUrl().size() - 1);
    if (env.contains("SORAFUMI_MODEL")) settings.model = env["SORAFUMI_MODEL"];
    if (env.contains("SORAFUMI_VAD_MODEL")) settings.vadModel = env["SORAFUMI_VAD_MODEL"];
    testing::internal::CaptureStdout();
    try {
      files = readySpeechModels(settings, assets);
    } catch (...) {
      printed = testing::internal::GetCapturedStdout();
      throw;
    }
    printed = testing::internal::GetCapturedStdout();
    return printed;
  }

  TempDir dir;
  LocalHttpServer server;
  const std::string modelBytes = std::string(3000, 'm') + "model";
  const std::string vadBytes = "vad weights";
  SpeechAssets assets;
  fs::path models = dir / "support" / "models";
  SpeechModelFiles files;
  std::string printed;
};

TEST_F(Readiness, AssetsInPlaceNeedNothingAndPrintNothing) {
  fs::create_directories(models);
  writeFile(models / "ggml-model.bin", "installed earlier");
  writeFile(models / "ggml-vad.bin", "installed earlier");
  EXPECT_EQ(ready(), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(files.model, models / "ggml-model.bin");
  EXPECT_EQ(files.vad, models / "ggml-vad.bin");
}

TEST_F(Readiness, MissingAssetsAreDownloadedAfterOneLine) {
  EXPECT_EQ(ready(), kDownloadLine + "\n");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/model.bin", "/vad.bin"}));
  EXPECT_EQ(readFile(models / "ggml-model.bin"), modelBytes);
  EXPECT_EQ(readFile(models / "ggml-vad.bin"), vadBytes);
  EXPECT_EQ(namesIn(models), (std::set<std::string>{"ggml-model.bin", "ggml-vad.bin"}));
  // Once in place, the next run is silent.
  EXPECT_EQ(ready(), "");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Readiness, OnlyTheMissingAssetIsDownloaded) {
  fs::create_directories(models);
  writeFile(models / "ggml-model.bin", "installed earlier");
  EXPECT_EQ(ready(), kDownloadLine + "\n");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/vad.bin"});
  EXPECT_EQ(readFile(models / "ggml-model.bin"), "installed earlier");
}

// Where the default's pinned file is refused, the same model is taken from its maker's
// repository, each file checked, converted to q8_0 once and used from then on without a
// download; the pinned file, once it is there, comes first again.
TEST_F(Readiness, ARefusedDefaultIsConvertedFromItsMakerOnce) {
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  writeMiniature(dir / "maker", {});
  assets.maker = {"owner/mini", commit, {}};
  for (const char* name : {"config.json", "vocab.json", "model.safetensors"}) {
    const std::string bytes = readFile(dir / "maker" / name);
    server.route("/owner/mini/resolve/" + commit + "/" + name, {200, bytes, {}});
    const bool weights = std::string(name) == "model.safetensors";
    assets.maker.files.push_back({name, bytes.size(), weights ? digestOf(dir, bytes) : "",
                                  weights ? "" : sorafumi::util::gitBlobId(bytes)});
  }
  server.route("/model.bin", {403, "", {}});

  EXPECT_EQ(ready(), kDownloadLine + "\n" +
                         "  ggml-model.bin は取得できませんでした（HTTP 403）。同じモデルを作者の "
                         "owner/mini から取得します\n"
                         "  owner/mini を Hugging Face から取得して、whisper.cpp の形に変換します"
                         "（初回だけ）\n");
  const fs::path converted = models / "owner--mini@0123456789ab-q8_0.bin";
  EXPECT_EQ(files.model, converted);
  EXPECT_EQ(files.modelDigest, sorafumi::util::sha256Hex(converted));
  convertToGgml(dir / "maker", dir / "here.bin", WeightType::q8_0);
  EXPECT_TRUE(readFile(converted) == readFile(dir / "here.bin"));
  const size_t requests = server.requests().size();

  EXPECT_EQ(ready(), "");
  EXPECT_EQ(files.model, converted);
  EXPECT_EQ(server.requests().size(), requests);

  sorafumi::Settings settings = testSettings(dir.path());
  settings.supportDir = dir / "support";
  const std::string size = std::to_string((fs::file_size(converted) + 500'000) / 1'000'000);
  EXPECT_EQ(modelListing(settings, assets),
            (std::vector<std::string>{
                "音声認識モデル（" + models.string() + "）：",
                "  owner/mini@0123456789ab  q8_0  " + size + " MB  変換したもの（既定）"}));

  writeFile(models / "ggml-model.bin", modelBytes);
  EXPECT_EQ(ready(), "");
  EXPECT_EQ(files.model, models / "ggml-model.bin");
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(
      modelListing(settings, assets),
      (std::vector<std::string>{"音声認識モデル（" + models.string() + "）：",
                                "  ggml-model.bin  q8_0  0 MB  公開ファイル（既定）",
                                "  owner/mini@0123456789ab  q8_0  " + size + " MB  変換したもの"}));
}

// A download that is not the published file never lands under its name, and nothing of it
// stays behind.
TEST_F(Readiness, DownloadsThatDoNotMatchAreRejected) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string message;
  };
  std::string sameSize = modelBytes;
  sameSize.back() = 'X';
  const std::string mismatch = "ダウンロードした ggml-model.bin が公開されているものと一致しません";
  for (const Case& c : {Case{"longer", {200, modelBytes + "!", {}}, mismatch},
                        Case{"shorter", {200, modelBytes.substr(1), {}}, mismatch},
                        Case{"same size, other bytes", {200, sameSize, {}}, mismatch}}) {
    SCOPED_TRACE(c.name);
    server.route("/model.bin", c.response);
    try {
      ready();
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find(c.message), std::string::npos) << failure.message();
    }
    EXPECT_EQ(printed, kDownloadLine + "\n");
    EXPECT_FALSE(fs::exists(models / "ggml-model.bin"));
    EXPECT_EQ(namesIn(models), std::set<std::string>{});
  }
}

// A failed download says what was fetched, why it failed and what to do, in words; curl's own
// text, or the address, closes the message for those who look it up.
TEST_F(Readiness, FailedDownloadsAreExplained) {
  std::string closed;
  {
    LocalHttpServer gone;
    closed = gone.baseUrl() + "model.bin";
  }
  HttpResponse stalled{200, modelBytes, {}};
  stalled.stall = true;
  server.route("/stalled.bin", stalled);
  server.route("/missing.bin", {404, "no such file", {}});
  server.route("/busy.bin", {503, "busy", {}});
  assets.transfer.slowTime = std::chrono::seconds(1);
  struct Case {
    const char* name;
    std::string url;
    std::string cause;
    std::string tail;  // what the parentheses at the end hold
  };
  const std::string tryAgain = "ネットにつながっているか確かめて、もう一度実行してください";
  const std::string missingUrl = server.baseUrl() + "missing.bin";
  for (const Case& c : {
           Case{"refused", closed, "サーバーにつながりませんでした。" + tryAgain, "127.0.0.1"},
           Case{"unknown host", "https://no-such-host.invalid/model.bin",
                "サーバーの名前が見つかりませんでした。" + tryAgain, "no-such-host.invalid"},
           // Waiting does not mend a refusal: the user is told what the file is for and how
           // to give it.
           Case{"not found", missingUrl,
                "サーバーが HTTP 404 を返しました。この音声認識モデルは、いまこの場所からは手に入り"
                "ません。同じファイル（ggml-model.bin）を手に入れて " +
                    models.string() +
                    " に置くか、環境変数 SORAFUMI_MODEL でそのファイルを指定して"
                    "ください",
                missingUrl},
           Case{"busy", server.baseUrl() + "busy.bin",
                "サーバーが HTTP 503 を返しました。しばらくしてから、もう一度実行してください",
                "busy.bin"},
           Case{"stalled", server.baseUrl() + "stalled.bin",
                "ダウンロードが止まったか、遅すぎました。" + tryAgain, "seconds"},
       }) {
    SCOPED_TRACE(c.name);
    assets.model.url = c.url;
    try {
      ready();
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      const std::string prefix =
          "日本語の聞き取りの部品 ggml-model.bin をダウンロードできませんでした：" + c.cause + "（";
      const std::string& message = failure.message();
      EXPECT_TRUE(message.starts_with(prefix)) << message;
      EXPECT_TRUE(message.ends_with("）")) << message;
      EXPECT_NE(message.find(c.tail, prefix.size()), std::string::npos) << message;
    }
    EXPECT_EQ(printed, kDownloadLine + "\n");
    EXPECT_EQ(namesIn(models), std::set<std::string>{});
  }
}

// Files named in the environment replace the installed ones: they are never downloaded, and a
// name that leads nowhere is reported before anything else happens.
TEST_F(Readiness, NamedFilesReplaceTheInstalledOnes) {
  writeFile(dir / "mine.bin", "my model");
  EXPECT_EQ(
      ready({{"SORAFUMI_MODEL", (dir / "mine.bin").string()}, {"SORAFUMI_VAD_MODEL", "none"}}), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(files.model, dir / "mine.bin");
  EXPECT_EQ(files.vad, std::nullopt);

  EXPECT_EQ(ready({{"SORAFUMI_VAD_MODEL", (dir / "mine.bin").string()}}), kDownloadLine + "\n");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/model.bin"});
  EXPECT_EQ(files.vad, dir / "mine.bin");
}

TEST_F(Readiness, NamedFilesThatDoNotExistFail) {
  for (const char* variable : {"SORAFUMI_MODEL", "SORAFUMI_VAD_MODEL"}) {
    SCOPED_TRACE(variable);
    const fs::path missing = dir / "nowhere" / "model.bin";
    try {
      ready({{variable, missing.string()}});
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(
          failure.message(),
          std::string(variable) + " で指定されたファイルが見つかりません：" + missing.string());
    }
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(server.requests().empty());
  }
}

// A named model without Japanese ends readiness before anything is fetched.
TEST_F(Readiness, EnglishOnlyNamedModelFailsBeforeAnyDownload) {
  try {
    ready({{"SORAFUMI_MODEL", fixturePath("test-english.bin").string()}});
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), kNoJapanese);
  }
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(models));
}

TEST(RequireJapanese, RejectsEnglishOnlyModels) {
  SpeechModelFiles english;
  english.model = fixturePath("test-english.bin");
  try {
    requireJapanese(SpeechRecogniser(english));
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), kNoJapanese);
  }
  SpeechModelFiles multilingual;
  multilingual.model = fixturePath("test-fast-q8_0.bin");
  EXPECT_NO_THROW(requireJapanese(SpeechRecogniser(multilingual)));
}

// The executable prepares recognition before it looks at the inputs: with working models it
// says nothing of its own (the engine's log stays off the console) and goes on to the input;
// with a model that has no Japanese it stops there.
TEST(PrepareJapanese, RunsBeforeTheInputsInTheProgram) {
  TempDir dir;
  // Not media: its job fails at once, after readiness.
  const fs::path input = dir / "notes.mp4";
  writeFile(input, "not media\n");
  const std::string job = "▶ notes.mp4：音声を読み込んでいます\n❌ " + input.string() +
                          "：音声を取り出せませんでした（この形式は読めないようです。m4a や mp4 "
                          "で書き出し直してください）\n";
  struct Case {
    const char* model;
    const char* vad;
    std::string console;
  };
  for (const Case& c : {Case{"test-fast-q8_0.bin", "test-vad.bin", job},
                        Case{"test-fast-v3-f16-3layers.bin", "none", job},
                        Case{"test-english.bin", "test-vad.bin", "❌ " + kNoJapanese + "\n"},
                        // The installed voice-activity model is missing: the model is judged first.
                        Case{"test-english.bin", "", "❌ " + kNoJapanese + "\n"}}) {
    SCOPED_TRACE(c.model);
    std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                              {"XDG_DATA_HOME", (dir / "data").string()},
                                              {"SORAFUMI_MODEL", fixturePath(c.model).string()}};
    if (std::string(c.vad) == "none") {
      env["SORAFUMI_VAD_MODEL"] = "none";
    } else if (*c.vad != '\0') {
      env["SORAFUMI_VAD_MODEL"] = fixturePath(c.vad).string();
    }
    const ProgramRun result = runSorafumi({input.string()}, env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.console);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(dir / "data" / "sorafumi" / "models"));
  }
}

}  // namespace
