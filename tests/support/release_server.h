#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/ensure_downloader.h"
#include "support/http_server.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

// Test helpers of the download area: a release area on the local test server laid out as the
// downloader expects it, and the place it installs into.

using namespace sorafumi::download;
using sorafumi::Failure;

inline constexpr const char* kTestAsset = "yt-dlp_linux";
inline constexpr const char* kAssetPath = "/releases/latest/download/yt-dlp_linux";
inline constexpr const char* kSumsPath = "/releases/latest/download/SHA2-256SUMS";

// The lowercase SHA-256 of `bytes` (the digest function itself is checked against the
// standard's vectors in its own test).
inline std::string digestOf(const std::string& bytes) {
  TempDir dir;
  writeFile(dir / "bytes", bytes);
  return sorafumi::util::sha256Hex(dir / "bytes");
}

// Serves `asset` as the executable and a checksum list holding its digest in the usual form
// among the lines of other builds.
inline void serveRelease(LocalHttpServer& server, const std::string& asset) {
  server.route(kAssetPath, {200, asset, {}});
  const std::string other(64, '0');
  server.route(kSumsPath, {200,
                           other + "  yt-dlp\n" + other + "  yt-dlp_macos\n" + digestOf(asset) +
                               "  yt-dlp_linux\n" + other + "  yt-dlp_linux_aarch64\n",
                           {}});
}

// Installs below `root`/data/sorafumi from `server`, with a time limit short enough for tests.
inline DownloaderPlace testPlace(const std::filesystem::path& root, const LocalHttpServer& server) {
  DownloaderPlace place;
  place.supportDir = root / "data" / "sorafumi";
  place.target = place.supportDir / kTestAsset;
  place.assetName = kTestAsset;
  place.releaseBase = server.baseUrl();
  place.transfer.slowTime = std::chrono::seconds(1);
  return place;
}
