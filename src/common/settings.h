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
  std::filesystem::path linkOutDir;  // default folder for audio saved from links
  std::filesystem::path chromeDir;   // Google Chrome's profile folders
  std::filesystem::path tempDir;     // where jobs make their work folders
  std::filesystem::path stateDir;    // what runs keep for later runs: journals, known files

  // PATH: where the programs the program runs (the converter) are looked for.
  std::string searchPath;
  // TERM: the kind of terminal standard output may be.
  std::optional<std::string> terminal;

  // SORAFUMI_RELEASE_BASE: where the downloader's releases lie instead of their usual place.
  std::optional<std::string> releaseBase;
  // SORAFUMI_MODEL: the recognition model to use instead of the default one, by a name
  // speech::modelChoiceOf() reads: a size, a repository of the hub, a file or a folder.
  std::optional<std::string> model;
  // HF_ENDPOINT, as Hugging Face's own client reads it: the hub models are fetched from, without
  // a '/' at the end; https://huggingface.co by default.
  std::string hubEndpoint;
  // SORAFUMI_VAD_MODEL: a voice-activity model to use instead of the installed one, or "none".
  std::optional<std::string> vadModel;
  // SORAFUMI_WORKERS, as given: how many chunks of one file are recognised side by side. The
  // driver refuses a value that is not a positive whole number (workerCount()).
  std::optional<std::string> workers;
};

// Environment lookup: the value of a variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The settings that `env` gives. `accountHome` is asked only when HOME is unset or empty.
// - home: HOME when not empty (a relative value made absolute), else the account's home folder;
// - on Linux, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME count only when absolute;
// - tempDir: TMPDIR when set and not empty, else /tmp;
// - SORAFUMI_RELEASE_BASE, SORAFUMI_MODEL, SORAFUMI_VAD_MODEL and HF_ENDPOINT count only when
//   not empty;
//   SORAFUMI_WORKERS and TERM whenever they are set.
Settings settingsFrom(const EnvLookup& env, const std::function<std::string()>& accountHome);

// The settings of this process's environment and account.
Settings settingsFromEnvironment();

// SORAFUMI_WORKERS as a number: nothing when it is unset or not a positive whole number.
std::optional<int> workerCount(const Settings& settings);

}  // namespace sorafumi
