#include "speech/prepare_japanese.h"

#include <string>
#include <system_error>
#include <vector>

#include "common/failure.h"
#include "common/say.h"
#include "util/http_download.h"
#include "util/sha256.h"
#include "util/temporary_file.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

constexpr const char* kDownloadLine =
    "日本語の聞き取りの部品をダウンロードしています（初回だけ・数分かかることがあります）";
constexpr const char* kNoJapanese = "この音声認識モデルは日本語に対応していないようです";

void install(const SpeechAsset& asset, const fs::path& models) {
  fs::create_directories(models);
  util::TemporaryFile partial(models, util::partialDownloadPrefix(asset.fileName), "", 0644);
  const long status = util::downloadToFile(asset.url, partial);
  if (status != 200) {
    throw Failure(asset.fileName + " をダウンロードできませんでした（HTTP " +
                  std::to_string(status) + "）：" + asset.url);
  }
  if (fs::file_size(partial.path()) != asset.size ||
      util::sha256Hex(partial.fd(), partial.path()) != asset.sha256) {
    throw Failure("ダウンロードした " + asset.fileName +
                  " が公開されているものと一致しません（大きさか SHA-256 "
                  "が違います）。使わずに消しました：" +
                  asset.url);
  }
  partial.keepAs(models / asset.fileName);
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

}  // namespace

SpeechModelFiles readySpeechModels(const Settings& settings, const SpeechAssets& assets) {
  const SpeechModelFiles files = speechModelFiles(settings, assets);
  // Named files first, so that a mistyped path is reported before minutes of downloading.
  if (!files.modelInstalled) requireNamedFile(files.model, "SORAFUMI_MODEL");
  if (!files.vadInstalled && files.vad) requireNamedFile(*files.vad, "SORAFUMI_VAD_MODEL");

  std::vector<const SpeechAsset*> missing;
  if (files.modelInstalled && !present(files.model)) missing.push_back(&assets.model);
  if (files.vadInstalled && files.vad && !present(*files.vad)) missing.push_back(&assets.vad);
  if (!missing.empty()) say(kDownloadLine);
  for (const SpeechAsset* asset : missing) install(*asset, modelsDir(settings.supportDir));
  return files;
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
