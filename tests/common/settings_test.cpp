#include "common/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "support/settings.h"

using sorafumi::Settings;
using sorafumi::workerCount;

namespace {

Settings compute(std::map<std::string, std::string> env, std::string account = "/home/acct") {
  return sorafumi::settingsFrom(environment(std::move(env)), [account] { return account; });
}

}  // namespace

TEST(Locations, AllLieBelowHomeWhenHomeIsSet) {
  const Settings l = compute({{"HOME", "/tmp/other"}});
  EXPECT_EQ(l.home, "/tmp/other");
#if defined(__APPLE__)
  EXPECT_EQ(l.supportDir, "/tmp/other/Library/Application Support/sorafumi");
#else
  EXPECT_EQ(l.supportDir, "/tmp/other/.local/share/sorafumi");
  EXPECT_EQ(l.chromeDir, "/tmp/other/.config/google-chrome");
  EXPECT_EQ(l.stateDir, "/tmp/other/.local/state/sorafumi");
#endif
  EXPECT_EQ(l.linkOutDir, "/tmp/other/Downloads/文字起こし");
}

TEST(Locations, AccountHomeWhenHomeIsAbsentOrEmptyAndRelativeHomeIsMadeAbsolute) {
  for (const auto& env :
       {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"HOME", ""}}}) {
    const Settings l = compute(env);
    EXPECT_EQ(l.home, "/home/acct");
#if !defined(__APPLE__)
    EXPECT_EQ(l.supportDir, "/home/acct/.local/share/sorafumi");
#endif
    EXPECT_EQ(l.linkOutDir, "/home/acct/Downloads/文字起こし");
  }
  EXPECT_EQ(compute({{"HOME", "rel"}}).home, std::filesystem::current_path() / "rel");
}

#if !defined(__APPLE__)
TEST(Locations, OnlyAbsoluteXdgFoldersAreHonoured) {
  const Settings absolute = compute({{"HOME", "/h"},
                                     {"XDG_DATA_HOME", "/d"},
                                     {"XDG_CONFIG_HOME", "/c"},
                                     {"XDG_STATE_HOME", "/s"}});
  EXPECT_EQ(absolute.supportDir, "/d/sorafumi");
  EXPECT_EQ(absolute.chromeDir, "/c/google-chrome");
  EXPECT_EQ(absolute.stateDir, "/s/sorafumi");
  const Settings relative = compute(
      {{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", "s"}});
  EXPECT_EQ(relative.supportDir, "/h/.local/share/sorafumi");
  EXPECT_EQ(relative.chromeDir, "/h/.config/google-chrome");
  EXPECT_EQ(relative.stateDir, "/h/.local/state/sorafumi");
}
#endif

TEST(Settings, TemporaryFolderModelsReleaseBaseAndSearchPath) {
  const Settings unset = compute({});
  EXPECT_EQ(unset.tempDir, "/tmp");
  EXPECT_EQ(unset.model, std::nullopt);
  EXPECT_EQ(unset.vadModel, std::nullopt);
  EXPECT_EQ(unset.releaseBase, std::nullopt);
  EXPECT_EQ(unset.searchPath, "");

  const Settings empty = compute({{"TMPDIR", ""},
                                  {"SORAFUMI_MODEL", ""},
                                  {"SORAFUMI_VAD_MODEL", ""},
                                  {"SORAFUMI_RELEASE_BASE", ""},
                                  {"PATH", ""}});
  EXPECT_EQ(empty.tempDir, "/tmp");
  EXPECT_EQ(empty.model, std::nullopt);
  EXPECT_EQ(empty.vadModel, std::nullopt);
  EXPECT_EQ(empty.releaseBase, std::nullopt);

  const Settings set = compute({{"TMPDIR", "/var/tmp"},
                                {"SORAFUMI_MODEL", "/m.bin"},
                                {"SORAFUMI_VAD_MODEL", "none"},
                                {"SORAFUMI_RELEASE_BASE", "http://127.0.0.1:9"},
                                {"PATH", "/opt/bin:/usr/bin"}});
  EXPECT_EQ(set.tempDir, "/var/tmp");
  EXPECT_EQ(set.model, std::filesystem::path("/m.bin"));
  EXPECT_EQ(set.vadModel, "none");
  EXPECT_EQ(set.releaseBase, "http://127.0.0.1:9");
  EXPECT_EQ(set.searchPath, "/opt/bin:/usr/bin");
}

TEST(Settings, WorkersOnlyAsAPositiveWholeNumber) {
  const struct {
    const char* value;
    std::optional<int> workers;
  } cases[] = {{"1", 1},
               {"3", 3},
               {"0", std::nullopt},
               {"-2", std::nullopt},
               {"2x", std::nullopt},
               {"", std::nullopt},
               {"99999999999", std::nullopt}};
  for (const auto& c : cases) {
    const Settings settings = compute({{"SORAFUMI_WORKERS", c.value}});
    EXPECT_EQ(settings.workers, c.value);
    EXPECT_EQ(workerCount(settings), c.workers) << c.value;
  }
  EXPECT_EQ(compute({}).workers, std::nullopt);
  EXPECT_EQ(workerCount(compute({})), std::nullopt);
}
