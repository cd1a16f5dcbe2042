#include "common/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi {

namespace {

fs::path absoluteFrom(const std::string& text) {
  if (text.empty()) return fs::current_path();
  std::error_code ignored;
  fs::path path = fs::absolute(text, ignored);
  return path.empty() ? fs::path(text) : path;
}

// Only an absolute XDG value counts; the XDG rules say relative ones are to be ignored.
[[maybe_unused]] std::optional<fs::path> xdgBase(const EnvLookup& env, const std::string& name) {
  const auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<std::string> nonEmpty(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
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

}  // namespace

Settings settingsFrom(const EnvLookup& env, const std::function<std::string()>& accountHome) {
  Settings s;
  // An empty HOME would make the current folder the home, and the data folder with it.
  const auto homeValue = nonEmpty(env, "HOME");
  s.home = absoluteFrom(homeValue ? *homeValue : accountHome());
#if defined(__APPLE__)
  s.supportDir = s.home / "Library/Application Support/sorafumi";
  s.chromeDir = s.home / "Library/Application Support/Google/Chrome";
  s.stateDir = s.supportDir;
#else
  const auto data = xdgBase(env, "XDG_DATA_HOME");
  s.supportDir = data ? *data / "sorafumi" : s.home / ".local/share/sorafumi";
  const auto config = xdgBase(env, "XDG_CONFIG_HOME");
  s.chromeDir = config ? *config / "google-chrome" : s.home / ".config/google-chrome";
  const auto state = xdgBase(env, "XDG_STATE_HOME");
  s.stateDir = state ? *state / "sorafumi" : s.home / ".local/state/sorafumi";
#endif
  s.linkOutDir = s.home / "Downloads/文字起こし";
  s.tempDir = absoluteFrom(nonEmpty(env, "TMPDIR").value_or("/tmp"));

  s.searchPath = env("PATH").value_or("");
  s.releaseBase = nonEmpty(env, "SORAFUMI_RELEASE_BASE");

  s.model = nonEmpty(env, "SORAFUMI_MODEL");
  s.hubEndpoint = nonEmpty(env, "HF_ENDPOINT").value_or("https://huggingface.co");
  while (s.hubEndpoint.ends_with('/')) s.hubEndpoint.pop_back();
  s.vadModel = nonEmpty(env, "SORAFUMI_VAD_MODEL");
  s.workers = env("SORAFUMI_WORKERS");
  s.terminal = env("TERM");
  return s;
}

std::optional<int> workerCount(const Settings& settings) {
  if (!settings.workers) return std::nullopt;
  const std::string& text = *settings.workers;
  const std::optional<int> value = util::wholeNumber<int>(text);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

Settings settingsFromEnvironment() {
  return settingsFrom(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      accountHomeFromPasswd);
}

}  // namespace sorafumi
