#include "speech/prepare_japanese.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "common/failure.h"
#include "common/http_download.h"
#include "common/locations.h"
#include "common/say.h"
#include "common/sha256.h"
#include "common/signal_cleanup.h"
#include "speech/shared_recogniser.h"
#include "speech/speech_recogniser.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadLine =
    "日本語の聞き取りの部品をダウンロードしています（初回だけ・数分かかることがあります）";
constexpr const char* kNoJapanese = "この音声認識モデルは日本語に対応していないようです";

// A download in progress: a new file beside its final place (so the rename is atomic), removed
// unless it was moved into place, also when the run is interrupted.
class PartialFile {
 public:
  PartialFile(const fs::path& folder, const std::string& name) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0;; ++attempt) {
      path_ = folder / ("." + name + ".download-" + std::to_string(random()));
      try {
        removedOnSignal_ = RemovedOnSignal(path_, [this] { createExclusively(path_); });
        return;
      } catch (const std::system_error& error) {
        if (error.code() != std::errc::file_exists || attempt == 100) throw;
      }
    }
  }
  ~PartialFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const fs::path& path() const { return path_; }

  void moveTo(const fs::path& target) {
    fs::rename(path_, target);
    path_.clear();
    removedOnSignal_.release();
  }

 private:
  static void createExclusively(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    }
    ::close(fd);
  }

  fs::path path_;
  RemovedOnSignal removedOnSignal_;
};

void install(const SpeechAsset& asset, const fs::path& models) {
  fs::create_directories(models);
  PartialFile partial(models, asset.fileName);
  const long status = downloadToFile(asset.url, partial.path());
  if (status != 200) {
    throw Failure(asset.fileName + " をダウンロードできませんでした（HTTP " +
                  std::to_string(status) + "）：" + asset.url);
  }
  if (fs::file_size(partial.path()) != asset.size || sha256Hex(partial.path()) != asset.sha256) {
    throw Failure("ダウンロードした " + asset.fileName +
                  " が公開されているものと一致しません（大きさか SHA-256 "
                  "が違います）。使わずに消しました：" +
                  asset.url);
  }
  partial.moveTo(models / asset.fileName);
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

SpeechModelFiles readySpeechModels(const fs::path& models, const EnvLookup& env,
                                   const SpeechAssets& assets) {
  const SpeechModelFiles files = speechModelFiles(models, env, assets);
  // Named files first, so that a mistyped path is reported before minutes of downloading.
  if (!files.modelInstalled) requireNamedFile(files.model, "SORAFUMI_MODEL");
  if (!files.vadInstalled && files.vad) requireNamedFile(*files.vad, "SORAFUMI_VAD_MODEL");

  std::vector<const SpeechAsset*> missing;
  if (files.modelInstalled && !present(files.model)) missing.push_back(&assets.model);
  if (files.vadInstalled && files.vad && !present(*files.vad)) missing.push_back(&assets.vad);
  if (!missing.empty()) say(kDownloadLine);
  for (const SpeechAsset* asset : missing) install(*asset, models);
  return files;
}

void requireJapanese(const SpeechRecogniser& recogniser) {
  if (!recogniser.multilingual()) throw Failure(kNoJapanese);
}

void prepareJapanese() {
  readySpeechModels(modelsDir(supportDir()), processEnvironment(), publishedSpeechAssets());
  requireJapanese(sharedRecogniser());
}
