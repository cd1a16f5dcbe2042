#include "download/ensure_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "common/failure.h"
#include "common/locations.h"
#include "common/say.h"
#include "common/sha256.h"
#include "common/signal_cleanup.h"
#include "common/text.h"
#include "download/checksum_list.h"
#include "proc/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultReleaseBase = "https://github.com/yt-dlp/yt-dlp/";
constexpr const char* kReleasePath = "releases/latest/download/";
constexpr const char* kChecksumAsset = "SHA2-256SUMS";

constexpr const char* kNotFetched = "公式から取れませんでした";
constexpr const char* kMismatch =
    "取ってきた道具が公式の照合用の値と合わないので、使うのをやめました";
constexpr const char* kNotInstalled =
    "リンクから保存する道具を入れられませんでした（ネットにつながっているか確かめてください）：";

// The download in progress: a new file in the support folder, removed again unless it has been
// put in place, also when the run is interrupted. Being in the same folder as the target makes
// the final rename atomic.
class PartialDownload {
 public:
  PartialDownload(const fs::path& folder, const std::string& assetName) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0;; ++attempt) {
      path_ = folder / ("." + assetName + ".download-" + std::to_string(random()));
      try {
        removedOnSignal_ = RemovedOnSignal(path_, [this] { createExclusively(path_); });
        return;
      } catch (const std::system_error& error) {
        if (error.code() != std::errc::file_exists || attempt == 100) throw;
      }
    }
  }
  ~PartialDownload() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;

  const fs::path& path() const { return path_; }

  // Renames the file over `target` (one step: the target never goes missing) and gives up
  // ownership of it.
  void moveTo(const fs::path& target) {
    fs::rename(path_, target);
    path_.clear();
    removedOnSignal_.release();
  }

 private:
  static void createExclusively(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    }
    ::close(fd);
  }

  fs::path path_;
  RemovedOnSignal removedOnSignal_;
};

bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  return !fs::is_directory(file, error) && ::access(file.c_str(), X_OK) == 0;
}

void install(const DownloaderPlace& place) {
  fs::create_directories(place.supportDir);
  PartialDownload partial(place.supportDir, place.assetName);
  const std::string releaseFiles = place.releaseBase + kReleasePath;

  if (downloadToFile(releaseFiles + place.assetName, partial.path(), place.stallLimit) != 200) {
    throw Failure(kNotFetched);
  }
  const std::string list =
      decodeUtf8(downloadToMemory(releaseFiles + kChecksumAsset, place.stallLimit));
  const std::string expected = expectedDigest(list, place.assetName);
  if (expected.empty() || expected != sha256Hex(partial.path())) throw Failure(kMismatch);

  fs::permissions(partial.path(), fs::perms(0755), fs::perm_options::replace);
  partial.moveTo(place.target);

#if defined(__APPLE__)
  // Downloaded files may carry the quarantine mark, which stops the first run; a missing mark or
  // tool changes nothing, so the outcome is not looked at.
  capture("/usr/bin/xattr", {"-d", "com.apple.quarantine", place.target.string()});
#endif
}

}  // namespace

DownloaderPlace downloaderPlace() {
  DownloaderPlace place;
  place.supportDir = supportDir();
  place.target = ytdlpPath();
  place.assetName = downloaderAssetName();
  const char* base = std::getenv("SORAFUMI_RELEASE_BASE");
  place.releaseBase = base && *base ? base : kDefaultReleaseBase;
  if (!place.releaseBase.ends_with('/')) place.releaseBase += '/';
  return place;
}

fs::path ensureDownloaderAt(const DownloaderPlace& place, bool force) {
  if (!force && isExecutableFile(place.target)) return place.target;
  say(std::string("リンクから保存する道具を、公式（") + kReleaseLabel +
      "）から入れています（約40MB・初回だけ）");
  try {
    install(place);
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& error) {
    throw Failure(kNotInstalled + std::string(error.what()));
  }
  say("  入れました");
  return place.target;
}

fs::path ensureDownloader(bool force) {
  return ensureDownloaderAt(downloaderPlace(), force);
}
