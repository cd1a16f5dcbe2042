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
#include "common/partial_file.h"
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

bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  return !fs::is_directory(file, error) && ::access(file.c_str(), X_OK) == 0;
}

void install(const DownloaderPlace& place) {
  fs::create_directories(place.supportDir);
  PartialFile partial(place.supportDir, place.assetName, 0600);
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
