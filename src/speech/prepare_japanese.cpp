#include "speech/prepare_japanese.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "common/failure.h"
#include "common/say.h"
#include "common/verified_download.h"
#include "speech/model_choice.h"
#include "speech/model_file_check.h"
#include "speech/model_install.h"
#include "util/file_facts.h"
#include "util/http_download.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

constexpr const char* kDownloadLine =
    "日本語の聞き取りの部品をダウンロードしています（初回だけ・数分かかることがあります）";
constexpr const char* kNoJapanese = "この音声認識モデルは日本語に対応していないようです";

// What each asset is for, and the setting that names a copy of it instead.
struct AssetRole {
  const char* purpose;
  const char* variable;
  bool fallback = false;  // another source takes over where this place refuses the file
};

// A refusal (a status of 4xx) of an asset that another source can stand in for.
struct Refused {
  long status;
};

std::string cannotDownload(const SpeechAsset& asset) {
  return "日本語の聞き取りの部品 " + asset.fileName + " をダウンロードできませんでした：";
}

// A status that waiting does not change (the file is refused, moved or gone: 4xx) says what the
// file is for and how to give it instead; any other asks for another try later.
std::string refusedCause(const SpeechAsset& asset, long status, const AssetRole& role,
                         const fs::path& models) {
  const std::string answered = "サーバーが HTTP " + std::to_string(status) + " を返しました。";
  if (status < 400 || status >= 500)
    return answered + "しばらくしてから、もう一度実行してください（" + asset.url + "）";
  return answered + "この" + role.purpose + "は、いまこの場所からは手に入りません。同じファイル（" +
         asset.fileName + "）を手に入れて " + models.string() + " に置くか、環境変数 " +
         role.variable + " でそのファイルを指定してください（" + asset.url + "）";
}

Failure mismatch(const SpeechAsset& asset) {
  return Failure("ダウンロードした " + asset.fileName +
                 " が公開されているものと一致しません（大きさか SHA-256 "
                 "が違います）。使わずに消しました：" +
                 asset.url);
}

void install(const SpeechAsset& asset, const AssetRole& role,
             const util::TransferOptions& assetLimits, const fs::path& models) {
  fs::create_directories(models);
  try {
    downloadVerified({.url = asset.url,
                      .destination = models / asset.fileName,
                      .size = asset.size,
                      .sha256 = [&] { return asset.sha256; }},
                     assetLimits);
  } catch (const util::TransferError& error) {
    throw Failure(cannotDownload(asset) + transferCause(error));
  } catch (const RejectedDownload& rejected) {
    if (rejected.mismatch()) throw mismatch(asset);
    if (role.fallback && rejected.status() >= 400 && rejected.status() < 500) {
      throw Refused{rejected.status()};
    }
    throw Failure(cannotDownload(asset) + refusedCause(asset, rejected.status(), role, models));
  }
}

void requireNamedFile(const fs::path& file, const char* variable) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw Failure(std::string(variable) + " で指定されたファイルが見つかりません：" +
                  file.string());
  }
}

bool present(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error);
}

// Whether a choice names the default model: its size in 8 bits, which the pinned file is.
bool isDefault(const ModelChoice& choice) {
  return choice.kind == ModelChoice::Kind::size && choice.size == kDefaultSize &&
         choice.weights == WeightType::q8_0;
}

// The file of a model named by its size, its repository or its folder: converted from its
// maker's pinned repository, the hub's repository at its revision, or the folder.
fs::path readyChosenModel(const ModelChoice& choice, const ConversionPlace& place) {
  switch (choice.kind) {
    case ModelChoice::Kind::size:
      return convertedModel(publishedModel(choice.size)->maker, choice.weights, place);
    case ModelChoice::Kind::repository:
      return convertedModel(
          hubSnapshot(place.endpoint, choice.repository, choice.revision, place.transfer),
          std::nullopt, place);
    case ModelChoice::Kind::hubFile:
      return hubModelFile(
          hubSnapshot(place.endpoint, choice.repository, choice.revision, place.transfer),
          choice.file, place);
    case ModelChoice::Kind::folder:
      return convertedFolder(choice.path, place);
    case ModelChoice::Kind::file:
      break;
  }
  return choice.path;
}

// How the document names the model in `file`: a converted one by its record; the default's
// pinned file by where it is published; any other by its file's name, which says nothing of the
// folders it lies in.
std::string modelNameOf(const fs::path& file, const SpeechAssets& assets) {
  if (auto converted = convertedModelName(file)) return *converted;
  const std::string name = file.filename().string();
  if (name == assets.model.fileName && !assets.model.source.empty()) {
    return assets.model.source + " " + name;
  }
  return name;
}

// Downloads the default's pinned file; where its place refuses it (a status of 4xx), converts
// the same model from its maker's repository instead and returns that file.
std::optional<fs::path> installDefaultModel(const SpeechAssets& assets, const AssetRole& role,
                                            const ConversionPlace& place) {
  try {
    install(assets.model, role, assets.transfer, place.models);
    return std::nullopt;
  } catch (const Refused& refused) {
    say("  " + assets.model.fileName + " は取得できませんでした（HTTP " +
        std::to_string(refused.status) + "）。同じモデルを作者の " + assets.maker.repository +
        " から取得します");
    return convertedModel(assets.maker, WeightType::q8_0, place);
  }
}

}  // namespace

SpeechModelFiles readySpeechModels(const Settings& settings, const SpeechAssets& assets) {
  const ConversionPlace place{settings.hubEndpoint, modelsDir(settings.supportDir),
                              modelDigestsDir(settings), assets.transfer};
  // A model named by its size, its repository or its folder is readied (converted, once) first,
  // and then used as a named file is.
  Settings chosen = settings;
  if (settings.model) {
    const ModelChoice choice = modelChoiceOf(*settings.model, settings.home);
    if (isDefault(choice)) {
      chosen.model.reset();
    } else if (choice.kind != ModelChoice::Kind::file) {
      chosen.model = readyChosenModel(choice, place).string();
    }
  }
  SpeechModelFiles files = speechModelFiles(chosen, assets);
  // Named files first, so that a mistyped path is reported before minutes of downloading.
  if (!files.modelInstalled) requireNamedFile(files.model, "SORAFUMI_MODEL");
  if (!files.vadInstalled && files.vad) requireNamedFile(*files.vad, "SORAFUMI_VAD_MODEL");
  // The default's pinned file is missing, but its maker's weights were converted before.
  std::optional<fs::path> converted;
  if (files.modelInstalled && !present(files.model) && !assets.maker.files.empty()) {
    converted = convertedBefore(assets.maker, WeightType::q8_0, place);
    if (converted) files.model = *converted;
  }
  std::vector<std::pair<const SpeechAsset*, AssetRole>> missing;
  if (files.modelInstalled && !present(files.model))
    missing.push_back(
        {&assets.model, {"音声認識モデル", "SORAFUMI_MODEL", !assets.maker.files.empty()}});
  if (files.vadInstalled && files.vad && !present(*files.vad))
    missing.push_back({&assets.vad, {"音声区間検出モデル", "SORAFUMI_VAD_MODEL"}});
  // A named model is known before anything is fetched: one without Japanese ends the run here,
  // not after minutes of downloading the voice-activity model. With nothing to fetch, loading
  // it tells the same, without reading the file twice; a damaged file is left to the loader,
  // which names it as such.
  if (!missing.empty() && !files.modelInstalled && wellFormedWhisperModel(files.model) &&
      englishOnlyModel(files.model)) {
    throw Failure(kNoJapanese);
  }
  if (!missing.empty()) say(kDownloadLine);
  for (const auto& [asset, role] : missing) {
    if (asset == &assets.model) {
      converted = installDefaultModel(assets, role, place);
      if (converted) files.model = *converted;
    } else {
      install(*asset, role, assets.transfer, modelsDir(settings.supportDir));
    }
  }
  const auto digestOf = [&](const fs::path& file, const SpeechAsset& asset) {
    // Checked whole just now. It is not remembered yet: written this very moment, its times
    // cannot prove it unchanged until the file system's time resolution has passed.
    if (!converted || &asset != &assets.model) {
      if (std::any_of(missing.begin(), missing.end(),
                      [&](const auto& each) { return each.first == &asset; }))
        return asset.sha256;
    }
    return util::rememberedSha256(file, modelDigestsDir(settings));
  };
  SpeechModelFiles digested = files;
  digested.modelDigest = digestOf(files.model, assets.model);
  digested.modelName = modelNameOf(files.model, assets);
  if (files.vad) digested.vadDigest = digestOf(*files.vad, assets.vad);
  return digested;
}

std::vector<std::string> modelListing(const Settings& settings, const SpeechAssets& assets) {
  const fs::path models = modelsDir(settings.supportDir);
  const auto megabytes = [](std::uintmax_t bytes) {
    return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
  };
  std::vector<std::string> lines{"音声認識モデル（" + models.string() + "）："};
  const fs::path pinned = models / assets.model.fileName;
  const bool pinnedThere = present(pinned);
  if (pinnedThere) {
    lines.push_back("  " + assets.model.fileName + "  q8_0  " + megabytes(fs::file_size(pinned)) +
                    "  公開ファイル（既定）");
  }
  const std::string maker = assets.maker.repository + "@" + assets.maker.commit.substr(0, 12);
  for (const InstalledModel& model : convertedModels(models)) {
    const bool isTheDefault = !pinnedThere && model.source == maker && model.weights == "q8_0";
    lines.push_back("  " + model.source + "  " + model.weights + "  " + megabytes(model.bytes) +
                    "  変換したもの" + (isTheDefault ? "（既定）" : ""));
  }
  if (lines.size() == 1) {
    lines.push_back(
        "  まだありません。最初に文字にするときに既定の large-v3-turbo（8 ビット）を取得します");
  }
  return lines;
}

void requireJapanese(const SpeechRecogniser& recogniser) {
  if (!recogniser.multilingual()) throw Failure(kNoJapanese);
}

std::shared_ptr<SpeechRecogniser> prepareJapanese(const Settings& settings) {
  auto recogniser =
      std::make_shared<SpeechRecogniser>(readySpeechModels(settings, publishedSpeechAssets()));
  requireJapanese(*recogniser);
  return recogniser;
}

}  // namespace sorafumi::speech
