#include "download/chrome_profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace sorafumi::download;

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

TEST(ChromeProfiles, DefaultFirstThenNaturalOrderOfProfileEntriesOnly) {
  TempDir chrome;
  for (const char* folder : {"Profile 10", "Default", "Guest Profile", "Profile 2",
                             "System Profile", "profile 3", "Profile", "Profile 1", "Crashpad"}) {
    fs::create_directories(chrome / folder);
  }
  // The kind of entry is not looked at.
  writeFile(chrome / "Local State", "{}");
  writeFile(chrome / "Profile 9", "a file");
  EXPECT_EQ(chromeProfiles(chrome.path()),
            (Names{"Default", "Profile 1", "Profile 2", "Profile 9", "Profile 10"}));
}

TEST(ChromeProfiles, DefaultAloneWhenNothingQualifies) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "others" / "Guest Profile");
  fs::create_directories(dir / "unreadable" / "Profile 1");
  fs::permissions(dir / "unreadable", fs::perms::none);
  for (const fs::path& folder :
       {dir / "missing", dir / "empty", dir / "others", dir / "unreadable"}) {
    // Running as root reads any folder; that case then lists the profile.
    if (folder == dir / "unreadable" && ::geteuid() == 0) continue;
    EXPECT_EQ(chromeProfiles(folder), Names{"Default"}) << folder;
  }
}

TEST(ChromeProfiles, ProfilesWithoutDefault) {
  TempDir chrome;
  for (const char* folder : {"Profile 3", "Profile 20", "Profile 1"}) {
    fs::create_directories(chrome / folder);
  }
  EXPECT_EQ(chromeProfiles(chrome.path()), (Names{"Profile 1", "Profile 3", "Profile 20"}));
}

// The names of the entries in `folder`, in the order the folder lists them.
Names listing(const fs::path& folder) {
  Names names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Digits by their value, letters without case; names held equal keep the order the folder
// lists them in, whatever that is.
TEST(ChromeProfiles, NaturalOrderOfEachPair) {
  const struct {
    const char* a;
    const char* b;
    int order;  // 0: held equal
  } cases[] = {
      {"Profile 2", "Profile 10", -1},
      {"Profile 10", "Profile 9", 1},
      {"Profile 02", "Profile 2", 0},
      {"Profile 007", "Profile 10", -1},
      {"Profile 99999999999999999999", "Profile 100000000000000000000", -1},
      {"Profile a", "Profile B", -1},
      {"Profile b", "Profile B", 0},
      {"Profile 1", "Profile 1 copy", -1},
      {"Profile 1a", "Profile 1b", -1},
      {"Profile 2x", "Profile 10a", -1},
      {"Profile ä", "Profile z", 1},
      {"Profile ", "Profile a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    TempDir chrome;
    fs::create_directories(chrome / c.a);
    fs::create_directories(chrome / c.b);
    const Names expected = c.order < 0   ? Names{c.a, c.b}
                           : c.order > 0 ? Names{c.b, c.a}
                                         : listing(chrome.path());
    EXPECT_EQ(chromeProfiles(chrome.path()), expected);
  }
}

TEST(ChromeProfiles, NamesHeldEqualKeepTheListingOrder) {
  TempDir chrome;
  for (const char* folder : {"Profile 2", "Profile 1", "Profile 02", "Default", "profile 2"})
    fs::create_directories(chrome / folder);
  Names equal;
  for (const std::string& name : listing(chrome.path()))
    if (name == "Profile 2" || name == "Profile 02") equal.push_back(name);
  EXPECT_EQ(chromeProfiles(chrome.path()), (Names{"Default", "Profile 1", equal[0], equal[1]}));
}

}  // namespace
