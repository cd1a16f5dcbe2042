// Models converted from a repository of the hub, served by a local server as the hub serves
// them: its revision, its files' list with their hashes, and the files.
#include "speech/model_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/http_server.h"
#include "support/miniature_whisper.h"
#include "support/temp_dir.h"
#include "util/git_blob_id.h"
#include "util/sha256.h"

using namespace sorafumi;
using namespace sorafumi::speech;

namespace fs = std::filesystem;

namespace {

const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// The miniature served as "owner/mini" at kCommit, its list stating what `stated` gives for each
// file (its own bytes, unless a case says otherwise).
class HubRepository : public testing::Test {
 public:
  void serve(const MiniatureRepository& repository = {},
             const std::map<std::string, std::string>& stated = {}) {
    fs::remove_all(dir / "source");
    writeMiniature(dir / "source", repository);
    std::string tree = "[";
    for (const char* name : {"config.json", "vocab.json", "model.safetensors"}) {
      if (!fs::exists(dir / "source" / name)) continue;
      const std::string bytes = readFile(dir / "source" / name);
      const std::string listed = stated.contains(name) ? stated.at(name) : bytes;
      server.route("/owner/mini/resolve/" + kCommit + "/" + name, {200, bytes, {}});
      tree += std::string(tree.size() > 1 ? "," : "") + R"({"type": "file", "path": ")" + name +
              R"(", "size": )" + std::to_string(listed.size()) + R"(, "oid": ")" +
              util::gitBlobId(listed) + R"(")";
      if (std::string(name) == "model.safetensors") {
        tree += R"(, "lfs": {"oid": ")" + util::sha256OfBytes(listed) + R"(", "size": )" +
                std::to_string(listed.size()) + "}";
      }
      tree += "}";
    }
    server.route("/api/models/owner/mini/revision/main",
                 {200, R"({"sha": ")" + kCommit + R"("})", {}});
    server.route("/api/models/owner/mini/tree/" + kCommit, {200, tree + "]", {}});
  }

  HubSnapshot snapshot() const { return hubSnapshot(endpoint(), "owner/mini", "main", {}); }

  std::string endpoint() const {
    std::string url = server.baseUrl();
    url.pop_back();
    return url;
  }

  ConversionPlace place() const { return {endpoint(), dir / "models", dir / "digests", {}}; }

  // The downloads of the repository's files the server saw.
  size_t downloads() const {
    size_t count = 0;
    for (const std::string& path : server.requests())
      count += path.find("/resolve/") != std::string::npos;
    return count;
  }

  TempDir dir;
  LocalHttpServer server;
};

}  // namespace

// The revision is resolved to its commit, each file is checked against the list, and the model
// is converted once, as the same folder converts here, with its record beside it; the next time
// nothing is downloaded. A model whose bytes no longer match the record is converted again.
TEST_F(HubRepository, IsConvertedOnceAndReusedWhileItMatchesItsRecord) {
  serve();
  const HubSnapshot found = snapshot();
  EXPECT_EQ(found.commit, kCommit);
  ASSERT_EQ(found.files.size(), 3u);

  testing::internal::CaptureStdout();
  const fs::path model = convertedModel(found, std::nullopt, place());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(model, dir / "models" / "owner--mini@0123456789ab.bin");
  EXPECT_NE(printed.find("owner/mini を Hugging Face から取得して、whisper.cpp の形に変換します"),
            std::string::npos)
      << printed;
  convertToGgml(dir / "source", dir / "here.bin");
  EXPECT_TRUE(readFile(model) == readFile(dir / "here.bin"));
  EXPECT_EQ(namesIn(dir / "models"),
            (std::set<std::string>{"owner--mini@0123456789ab.bin",
                                   "owner--mini@0123456789ab.bin.source"}));
  EXPECT_EQ(downloads(), 3u);

  EXPECT_EQ(convertedModel(found, std::nullopt, place()), model);
  EXPECT_EQ(downloads(), 3u);

  std::string changed = readFile(model);
  changed.back() ^= 1;
  writeFile(model, changed);
  testing::internal::CaptureStdout();
  EXPECT_EQ(convertedModel(found, std::nullopt, place()), model);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(downloads(), 6u);
  EXPECT_TRUE(readFile(model) == readFile(dir / "here.bin"));
}

// What is not the model the hub states, or not a Whisper model in one safetensors file, gets
// its line; nothing is left in the models folder, and the weights are not fetched for a
// config that rules the model out.
TEST_F(HubRepository, RefusesWhatIsNotTheModelItShouldBe) {
  const struct {
    const char* name;
    std::function<void(HubRepository&)> setUp;
    std::string says;
    size_t downloads;
  } cases[] = {
      {"weights that are not the ones listed",
       [](HubRepository& t) {
         t.serve({}, {{"model.safetensors", safetensorsOf(miniatureTensors(2))}});
       },
       "owner/mini の model.safetensors が Hugging Face の示すものと一致しません", 3},
      {"a config that is not the one listed",
       [](HubRepository& t) {
         t.serve({}, {{"config.json", miniatureConfig(2)}});
       },
       "owner/mini の config.json が Hugging Face の示すものと一致しません", 1},
      {"a config of another model",
       [](HubRepository& t) {
         MiniatureRepository other;
         other.config = miniatureConfig(1, "wav2vec2");
         t.serve(other);
       },
       "config.json は Whisper のモデルの設定ではありません", 1},
      {"no vocab.json",
       [](HubRepository& t) {
         MiniatureRepository other;
         other.withVocab = false;
         t.serve(other);
       },
       "owner/mini は whisper.cpp に変換できる Whisper のモデルではありません（vocab.json "
       "がありません）",
       0},
      {"a truncated safetensors file, as listed",
       [](HubRepository& t) {
         MiniatureRepository other;
         other.spoil = [](std::string& w) { w.resize(w.size() - 1); };
         t.serve(other);
       },
       "のデータがファイルの外を指しています", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HubRepository& t = *this;
    fs::remove_all(dir / "models");
    const size_t before = downloads();
    c.setUp(t);
    testing::internal::CaptureStdout();
    try {
      convertedModel(snapshot(), std::nullopt, place());
      ADD_FAILURE() << "converted";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find(c.says), std::string::npos) << failure.message();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(namesIn(dir / "models").empty());
    EXPECT_EQ(downloads() - before, c.downloads);
  }
}

// A repository the hub refuses or does not know is said so, with what the user can do.
TEST_F(HubRepository, ARefusedRepositoryIsSaidSo) {
  server.route("/api/models/owner/gone/revision/main", {403, "{}", {}});
  try {
    hubSnapshot(endpoint(), "owner/gone", "main", {});
    ADD_FAILURE() << "found";
  } catch (const Failure& failure) {
    EXPECT_EQ(
        failure.message(),
        "Hugging Face から owner/gone を取得できませんでした：サーバーが HTTP 403 を返しました。"
        "このリポジトリはないか、いまこの場所からは手に入りません。名前を確かめるか、"
        "モデルのファイルかフォルダを手に入れて SORAFUMI_MODEL で指定してください");
  }
}

// The hub's answers are read only where they are what the hub answers.
TEST(HubAnswers, AreReadOnlyWhenWellFormed) {
  EXPECT_EQ(commitOfRevision(R"({"id": "a/b", "sha": ")" + kCommit + R"("})"), kCommit);
  for (const std::string& bad : {std::string("{}"), std::string(R"({"sha": "main"})"),
                                 std::string("<html>"), std::string(R"({"sha": 1})")}) {
    EXPECT_THROW(commitOfRevision(bad), Failure) << bad;
  }
  const std::vector<HubFile> files = filesOfTree(
      R"([{"type": "directory", "path": "onnx", "oid": "x", "size": 0},
          {"type": "file", "path": "config.json", "size": 12, "oid": ")" +
      kCommit + R"("},
          {"type": "file", "path": "model.safetensors", "size": 34, "oid": ")" +
      kCommit + R"(", "lfs": {"oid": ")" + std::string(64, 'a') + R"(", "size": 34}}])");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "config.json");
  EXPECT_EQ(files[0].gitId, kCommit);
  EXPECT_EQ(files[1].size, 34u);
  EXPECT_EQ(files[1].sha256, std::string(64, 'a'));
  EXPECT_THROW(filesOfTree(R"([{"type": "file", "path": "x", "size": 1, "oid": "zz"}])"), Failure);
}

// A ggml file of a repository is downloaded once, checked against the SHA-256 the hub states,
// and used again while it is that file; a file not kept in LFS, or missing, is no model file.
TEST_F(HubRepository, AGgmlFileOfARepositoryIsDownloadedOnce) {
  const std::string bytes = "ggml model bytes";
  server.route("/owner/mini/resolve/" + kCommit + "/ggml-mini.bin", {200, bytes, {}});
  const HubSnapshot listed{"owner/mini",
                           kCommit,
                           {{"ggml-mini.bin", bytes.size(), util::sha256OfBytes(bytes), ""},
                            {"notes.bin", 5, "", util::gitBlobId("notes")}}};
  const fs::path model = hubModelFile(listed, "ggml-mini.bin", place());
  EXPECT_EQ(model, dir / "models" / "owner--mini@0123456789ab--ggml-mini.bin");
  EXPECT_EQ(readFile(model), bytes);
  EXPECT_EQ(hubModelFile(listed, "ggml-mini.bin", place()), model);
  EXPECT_EQ(downloads(), 1u);

  for (const char* file : {"notes.bin", "other.bin"}) {
    try {
      hubModelFile(listed, file, place());
      ADD_FAILURE() << file;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), std::string("owner/mini に whisper.cpp のモデルのファイル ") +
                                       file + " がありません");
    }
  }
  HubSnapshot wrong = listed;
  wrong.files[0].sha256 = util::sha256OfBytes("other bytes!!!!!");
  fs::remove(model);
  EXPECT_THROW(hubModelFile(wrong, "ggml-mini.bin", place()), Failure);
  EXPECT_FALSE(fs::exists(model));
}
