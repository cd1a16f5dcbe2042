#include "download/ensure_downloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/failure.h"
#include "common/say.h"
#include "common/status_line.h"
#include "download/checksum_list.h"
#include "util/sha256.h"
#include "util/temporary_file.h"
#include "util/text.h"
#include "util/transfer_status.h"
#if defined(__APPLE__)
#include "proc/child_process.h"
#endif

namespace fs = std::filesystem;

namespace sorafumi::download {

namespace {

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
  util::TemporaryFile partial(place.supportDir, "." + place.assetName + ".download-");
  const std::string releaseFiles = place.releaseBase + kReleasePath;

  const long status = util::downloadToFile(releaseFiles + place.assetName, partial, place.limits,
                                           util::liveTransferStatus(place.assetName));
  clearStatus();
  if (status != 200) throw Failure(kNotFetched);

  util::TransferLimits listLimits = place.limits;
  listLimits.maxBytes = place.checksumListMaxBytes;
  std::string list;
  try {
    list = util::decodeUtf8(util::downloadToMemory(releaseFiles + kChecksumAsset, listLimits));
  } catch (const util::TransferError& error) {
    if (error.kind() == util::TransferError::Kind::tooLarge) throw Failure(kMismatch);
    throw;
  }
  const std::string expected = expectedDigest(list, place.assetName);
  if (expected.empty() || expected != util::sha256Hex(partial.fd(), partial.path())) {
    throw Failure(kMismatch);
  }

  if (::fchmod(partial.fd(), 0755) != 0) {
    throw std::system_error(errno, std::generic_category(), partial.path().string());
  }
  partial.keepAs(place.target);

#if defined(__APPLE__)
  // Downloaded files may carry the quarantine mark, which stops the first run; a missing mark or
  // tool changes nothing, so the outcome is not looked at.
  proc::capture("/usr/bin/xattr", {"-d", "com.apple.quarantine", place.target.string()});
#endif
}

}  // namespace

DownloaderPlace downloaderPlace(const Settings& settings) {
  DownloaderPlace place;
  place.supportDir = settings.supportDir;
  place.target = settings.ytdlpPath;
  place.assetName = settings.downloaderAsset;
  place.releaseBase = settings.releaseBase;
  return place;
}

fs::path ensureDownloader(const DownloaderPlace& place, bool force) {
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

}  // namespace sorafumi::download
