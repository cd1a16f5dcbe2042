#include "support/other_user.h"

#include <unistd.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

std::vector<std::string> otherUserLauncher(std::string& whyNot) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) return {};
  if (!fs::exists(kSetpriv)) {
    whyNot = "running as root without setpriv";
    return {};
  }
  // "nobody" must reach the program and the fixtures: a checkout below a private folder
  // (mktemp -d makes it 0700) keeps it out.
  for (fs::path place : {fs::path(SORAFUMI_BINARY), fixturePath("speech_ja.wav")}) {
    for (; place.has_relative_path(); place = place.parent_path()) {
      if (fs::is_directory(place) &&
          (fs::status(place).permissions() & fs::perms::others_exec) == fs::perms::none) {
        whyNot = place.string() + " is closed to other users";
        return {};
      }
    }
  }
  return {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}
