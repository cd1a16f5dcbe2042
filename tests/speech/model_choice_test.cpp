#include "speech/model_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"
#include "support/temp_dir.h"

using namespace sorafumi;
using namespace sorafumi::speech;

namespace fs = std::filesystem;

// Each form of a model's name, and what it asks for; the forms no name takes get one line that
// says what names are.
TEST(ModelChoiceOf, ReadsEachFormAndRefusesTheRest) {
  const TempDir dir;
  writeFile(dir / "model.bin", "ggml");
  fs::create_directories(dir / "repo");
  const fs::path home = dir.path();
  using Kind = ModelChoice::Kind;
  const struct {
    std::string name;
    Kind kind;
    std::string size, repository, revision;
    WeightType weights;
    fs::path path;
    std::string file = "";
  } cases[] = {
      {"tiny", Kind::size, "tiny", "", "main", WeightType::f16, {}},
      {"large-v3-turbo", Kind::size, "large-v3-turbo", "", "main", WeightType::f16, {}},
      {"large-v3-turbo-q8_0", Kind::size, "large-v3-turbo", "", "main", WeightType::q8_0, {}},
      {"medium-q5_0", Kind::size, "medium", "", "main", WeightType::q5_0, {}},
      {"kotoba-tech/kotoba-whisper-v2.2",
       Kind::repository,
       "",
       "kotoba-tech/kotoba-whisper-v2.2",
       "main",
       WeightType::f16,
       {}},
      {"openai/whisper-small@973afd24965f72e36ca33b3055d56a652f456b4d",
       Kind::repository,
       "",
       "openai/whisper-small",
       "973afd24965f72e36ca33b3055d56a652f456b4d",
       WeightType::f16,
       {}},
      {"reazon-research/reazonspeech-v2@v1.0",
       Kind::repository,
       "",
       "reazon-research/reazonspeech-v2",
       "v1.0",
       WeightType::f16,
       {}},
      {"owner/name/ggml-model.bin",
       Kind::hubFile,
       "",
       "owner/name",
       "main",
       WeightType::f16,
       {},
       "ggml-model.bin"},
      {"owner/name/ggml-model.bin@v2",
       Kind::hubFile,
       "",
       "owner/name",
       "v2",
       WeightType::f16,
       {},
       "ggml-model.bin"},
      {(dir / "model.bin").string(), Kind::file, "", "", "main", WeightType::f16,
       dir / "model.bin"},
      {"~/model.bin", Kind::file, "", "", "main", WeightType::f16, dir / "model.bin"},
      {(dir / "repo").string(), Kind::folder, "", "", "main", WeightType::f16, dir / "repo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelChoice choice = modelChoiceOf(c.name, home);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.size, c.size);
    EXPECT_EQ(choice.repository, c.repository);
    EXPECT_EQ(choice.revision, c.revision);
    EXPECT_EQ(choice.weights, c.weights);
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.file, c.file);
  }

  const std::string notAName =
      "は、モデルの名前としても、ファイルやフォルダの場所としても使えません";
  const std::string noFile = "SORAFUMI_MODEL で指定されたファイルが見つかりません：";
  const struct {
    std::string name, says;
  } bad[] = {
      {"", notAName},
      {"a b", notAName},
      {"openai/whisper small", notAName},
      {"huge", notAName},
      {"tiny-q4_0", notAName},
      {"owner/name/extra", notAName},
      {"owner/name/sub/file.bin", notAName},
      {"owner/name/..bin", notAName},
      {"owner/..", notAName},
      {"../owner", noFile + "../owner"},
      {"-owner/name", notAName},
      {"owner/name@", notAName},
      {"owner/name@a/b", notAName},
      {"./missing.bin", noFile + "./missing.bin"},
      {"~/missing.bin", noFile + (dir / "missing.bin").string()},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    try {
      modelChoiceOf(c.name, home);
      ADD_FAILURE() << "taken";
    } catch (const Failure& failure) {
      EXPECT_NE(failure.message().find(c.says), std::string::npos) << failure.message();
    }
  }
}
