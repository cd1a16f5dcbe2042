#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/settings.h"
#include "util/http_download.h"

namespace sorafumi::download {

// Where the downloader (yt-dlp) comes from and where it is installed.
struct DownloaderPlace {
  std::filesystem::path supportDir;  // created when missing; receives the temporary download
  std::filesystem::path target;      // the installed executable, inside supportDir
  std::string assetName;             // the release file, also named in the checksum list
  std::string releaseBase;  // ends with "/"; the files lie below "releases/latest/download/"
  // The executable's transfer: a release file far beyond any real one is cut off.
  util::TransferOptions transfer{.maxBytes = 500'000'000, .userAgent = "sorafumi"};
  // The checksum list is a few kilobytes; a longer one is taken as not matching.
  std::uintmax_t checksumListMaxBytes = 1 << 20;
};

// The program's own place, from the settings: the build of yt-dlp for this system
// ("yt-dlp_linux", "yt-dlp_linux_aarch64" or "yt-dlp_macos") in the support folder, from the
// yt-dlp project's releases on GitHub unless SORAFUMI_RELEASE_BASE names another place ("/"
// added when it lacks one).
DownloaderPlace downloaderPlace(const Settings& settings);

// Makes sure a working downloader is at `place.target` and returns that path.
// Without `force`, an executable file there that answers "--version" with a line on standard
// output and status 0 is taken as installed: nothing is printed or fetched. Otherwise, unless
// supportDir lies on a disk mounted without the right to run programs, the install notice is
// said, the newest release's executable is downloaded to a temporary file in supportDir,
// accepted only with status 200 and a SHA-256 equal to the release's checksum list, made
// executable (0755) and renamed over the target in one step, so that the target always holds
// either the former downloader or the complete new one; once it answers "--version",
// "  入れました" is said. The temporary file is removed on every failure.
// Throws Failure only: "公式から取れませんでした" (status other than 200), the mismatch message,
// the message for a folder where programs cannot run (nothing fetched), the message for a new
// downloader that does not answer with the reason, or, after the "could not install" text, the
// cause of a failed transfer as every download says it (transferCause()) or any other error's
// description.
std::filesystem::path ensureDownloader(const DownloaderPlace& place, bool force = false);

// What the downloader at `downloader` writes to standard output when asked for its version,
// untrimmed: empty when it does not run. Never throws.
std::string downloaderVersion(const std::filesystem::path& downloader);

}  // namespace sorafumi::download
