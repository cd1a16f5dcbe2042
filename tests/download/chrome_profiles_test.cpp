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

TEST(NaturalCompare, DigitsByValueLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::vector<Case>{
           {"Profile 2", "Profile 10", -1},
           {"Profile 10", "Profile 9", 1},
           {"Profile 2", "Profile 2", 0},
           {"Profile 02", "Profile 2", 0},
           {"Profile 007", "Profile 10", -1},
           {"Profile 99999999999999999999", "Profile 100000000000000000000", -1},
           {"Profile a", "Profile B", -1},
           {"PROFILE b", "profile B", 0},
           {"Profile 1", "Profile 1 copy", -1},
           {"Profile 1a", "Profile 1b", -1},
           {"Profile 2x", "Profile 10a", -1},
           {"Profile ä", "Profile z", 1},
           {"", "a", -1},
       }) {
    EXPECT_EQ(naturalCompare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(naturalCompare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(OrderProfiles, NamesHeldEqualKeepTheListingOrder) {
  EXPECT_EQ(orderProfiles({"Profile 2", "Profile 1", "Profile 02", "Default", "profile 2"}),
            (Names{"Default", "Profile 1", "Profile 2", "Profile 02"}));
  EXPECT_EQ(orderProfiles({"Profile 02", "Profile 1", "Profile 2"}),
            (Names{"Profile 1", "Profile 02", "Profile 2"}));
  EXPECT_EQ(orderProfiles({"Profile B", "Profile b", "Profile a"}),
            (Names{"Profile a", "Profile B", "Profile b"}));
  EXPECT_EQ(orderProfiles({"Profile b", "Profile B"}), (Names{"Profile b", "Profile B"}));
  EXPECT_EQ(orderProfiles({"Local State", "Guest Profile"}), Names{"Default"});
  EXPECT_EQ(orderProfiles({}), Names{"Default"});
}

}  // namespace
