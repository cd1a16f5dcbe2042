#include "util/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"

using namespace sorafumi::util;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

}  // namespace

TEST(TemporaryFile, GoesUnlessKeptAndIsKeptWhole) {
  TempDir dir;
  fs::path first;
  {
    TemporaryFile file(dir.path(), ".doc-", ".tmp");
    first = file.path();
    EXPECT_EQ(first.parent_path(), dir.path());
    EXPECT_TRUE(
        std::regex_match(first.filename().string(), std::regex(R"(\.doc-[a-z0-9]{12}\.tmp)")));
    EXPECT_EQ(modeOf(first), 0600u);
    file.write("half");
  }
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});

  writeFile(dir / "doc.md", "old");
  {
    TemporaryFile file(dir.path(), ".doc-");
    file.write("new ");
    file.write("text");
    EXPECT_EQ(readFile(dir / "doc.md"), "old");
    file.keepAs(dir / "doc.md");
    EXPECT_EQ(file.fd(), -1);
  }
  EXPECT_EQ(readFile(dir / "doc.md"), "new text");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.md"});
}

TEST(TemporaryFile, EveryFileGetsANameOfItsOwn) {
  TempDir dir;
  TemporaryFile a(dir.path(), "x-"), b(dir.path(), "x-");
  EXPECT_NE(a.path(), b.path());
  EXPECT_THROW(TemporaryFile(dir / "missing", "x-"), std::system_error);
}

// A name that is taken belongs to someone else: another name is asked for, and the folder
// that was there is left alone when the new one goes.
TEST(TemporaryFolder, TakenNamesAreSkippedAndTheFolderGoesWithItsContents) {
  TempDir dir;
  fs::create_directories(dir / "parent" / "taken");
  writeFile(dir / "parent" / "taken" / "theirs", "keep");
  int asked = 0;
  {
    TemporaryFolder folder(dir / "parent", [&] { return ++asked == 1 ? "taken" : "mine"; });
    EXPECT_EQ(folder.path(), dir / "parent" / "mine");
    EXPECT_EQ(modeOf(folder.path()), 0700u);
    writeFile(folder.path() / "audio.wav", "samples");
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(namesIn(dir / "parent"), std::set<std::string>{"taken"});
  EXPECT_EQ(readFile(dir / "parent" / "taken" / "theirs"), "keep");
}

TEST(RandomUuid, IsAVersionFourUuidInCapitals) {
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string a = randomUuid(), b = randomUuid();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(isRandomUuid(a));
  for (const char* other :
       {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F",
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F00", "0F1E2D3C4B5A-4968-8776-A5B4C3D2E1F0-",
        "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1FG", "test-abc123", ""}) {
    EXPECT_FALSE(isRandomUuid(other)) << other;
  }
}

// The sweeps of killed runs' leftovers find a temporary file by the name it was made with, and
// nothing else that shares its prefix or suffix.
TEST(TemporaryFile, ItsNameIsRecognisedAndNoOtherIs) {
  TempDir dir;
  const TemporaryFile file(dir.path(), ".doc-", ".tmp");
  EXPECT_TRUE(isTemporaryName(file.path().filename().string(), ".doc-", ".tmp"));
  EXPECT_FALSE(isTemporaryName(file.path().filename().string(), ".doc-", ""));
  EXPECT_FALSE(isTemporaryName(file.path().filename().string(), ".other-", ".tmp"));
  for (const char* name :
       {".doc-abcdefghijk.tmp", ".doc-abcdefghijklm.tmp", ".doc-ABCDEFGHIJKL.tmp",
        ".doc-abcdef.hijkl.tmp", "x.doc-abcdefghijkl.tmp", ".doc-abcdefghijkl.tmpx"}) {
    EXPECT_FALSE(isTemporaryName(name, ".doc-", ".tmp")) << name;
  }
}
