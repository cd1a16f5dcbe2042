#include "support/settings.h"

sorafumi::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

sorafumi::Settings testSettings(const std::filesystem::path& root) {
  return sorafumi::settingsFrom(environment({{"HOME", (root / "home").string()},
                                             {"XDG_DATA_HOME", (root / "data").string()},
                                             {"XDG_CONFIG_HOME", (root / "config").string()},
                                             {"XDG_STATE_HOME", (root / "state").string()},
                                             {"TMPDIR", (root / "tmp").string()},
                                             {"PATH", "/usr/bin:/bin"}}),
                                [] { return std::string("/nonexistent"); });
}
