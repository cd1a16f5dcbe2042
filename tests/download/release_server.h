#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "download/ensure_downloader.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

// Test helpers of the download area: a release area on the local test server laid out as the
// downloader expects it, the place it installs into, and a scripted stand-in downloader.

inline constexpr const char* kTestAsset = "yt-dlp_linux";
inline constexpr const char* kAssetPath = "/releases/latest/download/yt-dlp_linux";
inline constexpr const char* kSumsPath = "/releases/latest/download/SHA2-256SUMS";
inline constexpr const char* kStandInVersion = "2099.12.31";

// The lowercase SHA-256 of `bytes` (the digest function itself is checked against the
// standard's vectors in its own test).
inline std::string digestOf(const std::string& bytes) {
  TempDir dir;
  writeFile(dir / "bytes", bytes);
  return sha256Hex(dir / "bytes");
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

// Installs below `root`/data/sorafumi from `server`, with a stall limit short enough for tests.
inline DownloaderPlace testPlace(const std::filesystem::path& root, const LocalHttpServer& server) {
  DownloaderPlace place;
  place.supportDir = root / "data" / "sorafumi";
  place.target = place.supportDir / kTestAsset;
  place.assetName = kTestAsset;
  place.releaseBase = server.baseUrl();
  place.stallLimit = std::chrono::seconds(1);
  return place;
}

// A stand-in downloader: a shell script that records each run's arguments and answers as the
// test arranged. Run n writes its arguments, each followed by a NUL, to `folder`/args.n, prints
// out.n to standard output and err.n to standard error (when present) and exits with the
// status in status.n (1 when absent). "--version" alone prints kStandInVersion instead.
struct StandIn {
  std::filesystem::path folder;

  std::string script() const {
    const std::string d = "'" + folder.string() + "'";
    return "#!/bin/sh\n"
           "if [ \"$#\" = 1 ] && [ \"$1\" = --version ]; then echo " +
           std::string(kStandInVersion) +
           "; exit 0; fi\n"
           "d=" +
           d +
           "\n"
           "n=$(ls \"$d\" | grep -c '^args\\.')\n"
           "n=$((n + 1))\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.$n\"\n"
           "[ -f \"$d/out.$n\" ] && cat \"$d/out.$n\"\n"
           "[ -f \"$d/err.$n\" ] && cat \"$d/err.$n\" >&2\n"
           "[ -f \"$d/status.$n\" ] && exit \"$(cat \"$d/status.$n\")\"\n"
           "exit 1\n";
  }

  // Arranges what run `n` (from 1) answers.
  void answer(int n, int status, const std::string& out, const std::string& err = "") const {
    const std::string suffix = "." + std::to_string(n);
    writeFile(folder / ("status" + suffix), std::to_string(status));
    writeFile(folder / ("out" + suffix), out);
    writeFile(folder / ("err" + suffix), err);
  }

  int runs() const {
    int n = 0;
    while (std::filesystem::exists(folder / ("args." + std::to_string(n + 1)))) ++n;
    return n;
  }

  std::vector<std::string> arguments(int n) const {
    const std::string raw = readFile(folder / ("args." + std::to_string(n)));
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(raw.substr(start, end - start));
    }
    return args;
  }
};

// Console lines of `text`, without the line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
