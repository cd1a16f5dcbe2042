#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/settings.h"

// An environment made of the given variables only.
sorafumi::EnvLookup environment(std::map<std::string, std::string> values);

// Settings whose every place lies below `root`: home "home", data "data/sorafumi", journals
// "state/sorafumi/jobs", temporary folder "tmp"; the installed ffmpeg; no model or release base
// named.
sorafumi::Settings testSettings(const std::filesystem::path& root);
