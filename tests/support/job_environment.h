#pragma once

// The environment the job's tests through the executable run it in: every place below `dir`,
// the fast generated model, detection off.

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

inline std::map<std::string, std::string> jobEnvironment(const std::filesystem::path& dir) {
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
          {"SORAFUMI_VAD_MODEL", "none"}};
}
