#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorafumi {

// Everything the program takes from its environment, read once at start and handed to the
// parts that need it. Nothing else reads the environment, so a test builds a Settings value
// for any situation without touching its own process's environment.
struct Settings {
  // The well-known places, all absolute.
  std::filesystem::path home;
  std::filesystem::path supportDir;  // the program's own data: the downloader, the models
  std::filesystem::path ytdlpPath;   // the installed downloader executable
  std::filesystem::path linkOutDir;  // default folder for audio saved from links
  std::filesystem::path chromeDir;   // Google Chrome's profile folders
  std::filesystem::path tempDir;     // where jobs make their work folders
  std::filesystem::path jobsDir;     // the journals of unfinished jobs, for resuming them

  // The release file of the downloader build for this system; the checksum list names it.
  std::string downloaderAsset;
  // Where the downloader's releases lie; ends with "/".
  std::string releaseBase;
  // The converter, as an absolute path.
  std::string ffmpeg;

  // SORAFUMI_MODEL: a recognition model to use instead of the installed one.
  std::optional<std::filesystem::path> model;
  // SORAFUMI_VAD_MODEL: a voice-activity model to use instead of the installed one, or "none".
  std::optional<std::string> vadModel;
  // SORAFUMI_WORKERS: how many chunks of one file are recognised side by side.
  std::optional<int> workers;
};

// Environment lookup: the value of a variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The settings that `env` gives. `accountHome` is asked only when HOME is unset or empty.
// - home: HOME when not empty (a relative value made absolute), else the account's home folder;
// - on Linux, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME count only when absolute;
// - tempDir: TMPDIR when set and not empty, else /tmp;
// - releaseBase: SORAFUMI_RELEASE_BASE when not empty ("/" added when it lacks one), else the
//   yt-dlp project on GitHub;
// - ffmpeg: the first on PATH, else /usr/bin/ffmpeg;
// - SORAFUMI_MODEL and SORAFUMI_VAD_MODEL count only when not empty; SORAFUMI_WORKERS only
//   when it is a positive whole number.
Settings settingsFrom(const EnvLookup& env, const std::function<std::string()>& accountHome);

// The settings of this process's environment and account.
Settings settingsFromEnvironment();

}  // namespace sorafumi
