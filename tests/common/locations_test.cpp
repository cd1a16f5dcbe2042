#include "common/locations.h"

#include <gtest/gtest.h>

#include <map>

namespace {

Locations compute(std::map<std::string, std::string> env, std::string account = "/home/acct") {
  return computeLocations(
      [env](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      [account] { return account; });
}

}  // namespace

TEST(Locations, AllLieBelowHomeWhenHomeIsSet) {
  const Locations l = compute({{"HOME", "/tmp/other"}});
  EXPECT_EQ(l.home, "/tmp/other");
#if defined(__APPLE__)
  EXPECT_EQ(l.supportDir, "/tmp/other/Library/Application Support/sorafumi");
  EXPECT_EQ(l.ytdlpPath, "/tmp/other/Library/Application Support/sorafumi/yt-dlp_macos");
#else
  EXPECT_EQ(l.supportDir, "/tmp/other/.local/share/sorafumi");
  EXPECT_EQ(l.ytdlpPath, "/tmp/other/.local/share/sorafumi/" + downloaderAssetName());
  EXPECT_EQ(l.chromeDir, "/tmp/other/.config/google-chrome");
#endif
  EXPECT_EQ(l.linkOutDir, "/tmp/other/Downloads/文字起こし");
}

TEST(Locations, AccountHomeWhenHomeIsAbsentAndRelativeHomeIsMadeAbsolute) {
  EXPECT_EQ(compute({}).home, "/home/acct");
  EXPECT_EQ(compute({}).linkOutDir, "/home/acct/Downloads/文字起こし");
  EXPECT_EQ(compute({{"HOME", "rel"}}).home, std::filesystem::current_path() / "rel");
}

#if !defined(__APPLE__)
TEST(Locations, OnlyAbsoluteXdgFoldersAreHonoured) {
  const Locations absolute =
      compute({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}});
  EXPECT_EQ(absolute.supportDir, "/d/sorafumi");
  EXPECT_EQ(absolute.ytdlpPath, "/d/sorafumi/" + downloaderAssetName());
  EXPECT_EQ(absolute.chromeDir, "/c/google-chrome");
  const Locations relative =
      compute({{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}, {"XDG_CONFIG_HOME", ""}});
  EXPECT_EQ(relative.supportDir, "/h/.local/share/sorafumi");
  EXPECT_EQ(relative.chromeDir, "/h/.config/google-chrome");
}
#endif
