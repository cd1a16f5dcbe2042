#include "download/ensure_downloader.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "common/failure.h"
#include "common/say.h"
#include "common/verified_download.h"
#include "download/checksum_list.h"
#include "download/ytdlp_output.h"
#include "proc/child_process.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::download {

namespace {

constexpr const char* kDefaultReleaseBase = "https://github.com/yt-dlp/yt-dlp/";
// Shown in the install notice as the source of the download.
constexpr const char* kReleaseLabel = "GitHub の yt-dlp";
constexpr const char* kReleasePath = "releases/latest/download/";
constexpr const char* kChecksumAsset = "SHA2-256SUMS";

constexpr const char* kNotFetched = "公式から取れませんでした";
constexpr const char* kMismatch =
    "取ってきた道具が公式の照合用の値と合わないので、使うのをやめました";
constexpr const char* kNotInstalled =
    "リンクから保存する道具を入れられませんでした（ネットにつながっているか確かめてください）：";

constexpr const char* kNoRunningPrograms =
    "リンクから保存する道具を置くフォルダでは、プログラムを動かせない設定になっています"
    "（データの置き場所をほかのディスクにしてください）：";
constexpr const char* kDoesNotRun = "入れたリンクから保存する道具が動きませんでした：";

bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  return !fs::is_directory(file, error) && ::access(file.c_str(), X_OK) == 0;
}

std::string assetName() {
#if defined(__APPLE__)
  return "yt-dlp_macos";
#elif defined(__aarch64__)
  return "yt-dlp_linux_aarch64";
#else
  return "yt-dlp_linux";
#endif
}

// The one way the program asks the downloader for its version.
proc::Result askVersion(const fs::path& downloader) {
  return proc::capture(downloader.string(), {"--version"});
}

// An executable bit says nothing of a file cut short, emptied or replaced, or of a disk that
// refuses to run programs: only an answer to "--version" shows that the downloader works.
bool answersVersion(const proc::Result& result) {
  return result.ok && !util::trimWhitespaceAndNewlines(result.out).empty();
}

bool works(const fs::path& downloader) {
  return isExecutableFile(downloader) && answersVersion(askVersion(downloader));
}

// What the user can act on when the downloader does not answer.
std::string whyItDoesNotAnswer(const proc::Result& result) {
  if (result.status == -1 && result.signal == 0) return result.err;  // it did not start
  std::string why = result.signal != 0
                        ? "シグナル " + std::to_string(result.signal) + " で止まりました"
                    : result.status != 0 ? "終了コード " + std::to_string(result.status)
                                         : "バージョンを答えませんでした";
  if (const std::string reason = failureReason(result.err); !reason.empty()) {
    why += "（" + reason + "）";
  }
  return why;
}

// Whether `folder`, or the nearest folder above it that exists, lies on a file system mounted
// without the right to run programs (noexec); such a folder would take a fresh download on
// every call, and none of them could run.
bool refusesPrograms(fs::path folder) {
#if defined(ST_NOEXEC)
  std::error_code error;
  while (!fs::exists(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
  struct statvfs info {};
  return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
#else
  (void)folder;
  return false;
#endif
}

// The digest that the release's checksum list gives for the asset; empty when there is none,
// or the list is too long to be trusted.
std::string publishedDigest(const DownloaderPlace& place, const std::string& releaseFiles) {
  util::TransferOptions listLimits = place.transfer;
  listLimits.maxBytes = place.checksumListMaxBytes;
  try {
    const std::string list =
        util::decodeUtf8(util::downloadToMemory(releaseFiles + kChecksumAsset, listLimits));
    return expectedDigest(list, place.assetName);
  } catch (const util::TransferError& error) {
    if (error.kind() == util::TransferError::Kind::tooLarge) return "";
    throw;
  }
}

void install(const DownloaderPlace& place) {
  fs::create_directories(place.supportDir);
  const std::string releaseFiles = place.releaseBase + kReleasePath;
  try {
    // The checksum list is asked for only once the executable has come with status 200.
    downloadVerified({.url = releaseFiles + place.assetName,
                      .destination = place.target,
                      .sha256 = [&] { return publishedDigest(place, releaseFiles); },
                      .mode = 0755,
                      .exactMode = true},
                     place.transfer);
  } catch (const RejectedDownload& rejected) {
    throw Failure(rejected.mismatch() ? kMismatch : kNotFetched);
  }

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
  place.assetName = assetName();
  place.target = settings.supportDir / place.assetName;
  place.releaseBase = settings.releaseBase.value_or(kDefaultReleaseBase);
  if (!place.releaseBase.ends_with('/')) place.releaseBase += '/';
  return place;
}

std::string downloaderVersion(const fs::path& downloader) {
  return askVersion(downloader).out;
}

fs::path ensureDownloader(const DownloaderPlace& place, bool force) {
  if (!force && works(place.target)) return place.target;
  if (refusesPrograms(place.supportDir))
    throw Failure(kNoRunningPrograms + place.supportDir.string());
  say(std::string("リンクから保存する道具を、公式（") + kReleaseLabel +
      "）から入れています（約40MB・初回だけ）");
  try {
    install(place);
  } catch (const Failure&) {
    throw;
  } catch (const util::TransferError& error) {
    throw Failure(kNotInstalled + transferCause(error));
  } catch (const std::exception& error) {
    throw Failure(kNotInstalled + std::string(error.what()));
  }
  // A verified build may still not run here (a system too old for it, a folder that refuses
  // programs where the mount flag does not show): saying it is installed would be untrue.
  const proc::Result check = askVersion(place.target);
  if (!answersVersion(check)) throw Failure(kDoesNotRun + whyItDoesNotAnswer(check));
  say("  入れました");
  return place.target;
}

}  // namespace sorafumi::download
