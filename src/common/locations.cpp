#include "common/locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path absoluteFrom(const std::string& text) {
  if (text.empty()) return fs::current_path();
  std::error_code ignored;
  fs::path path = fs::absolute(text, ignored);
  return path.empty() ? fs::path(text) : path;
}

// Only an absolute XDG value counts; the XDG rules say relative ones are to be ignored.
std::optional<fs::path> xdgBase(const EnvLookup& env, const std::string& name) {
  const auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::string accountHomeFromPasswd() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return "/";
}

const Locations& cached() {
  // A function-local static is initialised once, and concurrent first callers wait for it.
  static const Locations locations = computeLocations(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      accountHomeFromPasswd);
  return locations;
}

}  // namespace

std::string downloaderAssetName() {
#if defined(__APPLE__)
  return "yt-dlp_macos";
#elif defined(__aarch64__)
  return "yt-dlp_linux_aarch64";
#else
  return "yt-dlp_linux";
#endif
}

Locations computeLocations(const EnvLookup& env, const std::function<std::string()>& accountHome) {
  Locations l;
  const auto homeValue = env("HOME");
  l.home = absoluteFrom(homeValue ? *homeValue : accountHome());
#if defined(__APPLE__)
  l.supportDir = l.home / "Library/Application Support/sorafumi";
  l.chromeDir = l.home / "Library/Application Support/Google/Chrome";
#else
  const auto data = xdgBase(env, "XDG_DATA_HOME");
  l.supportDir = data ? *data / "sorafumi" : l.home / ".local/share/sorafumi";
  const auto config = xdgBase(env, "XDG_CONFIG_HOME");
  l.chromeDir = config ? *config / "google-chrome" : l.home / ".config/google-chrome";
#endif
  l.ytdlpPath = l.supportDir / downloaderAssetName();
  l.linkOutDir = l.home / "Downloads/文字起こし";
  return l;
}

const fs::path& home() {
  return cached().home;
}
const fs::path& supportDir() {
  return cached().supportDir;
}
const fs::path& ytdlpPath() {
  return cached().ytdlpPath;
}
const fs::path& linkOutDir() {
  return cached().linkOutDir;
}
const fs::path& chromeDir() {
  return cached().chromeDir;
}
