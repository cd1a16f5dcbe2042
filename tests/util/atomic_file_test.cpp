#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using namespace sorafumi::util;

TEST(AtomicFile, CommitReplacesTheDestinationAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto destination = dir / "doc.md";
  writeFile(destination, "old");

  AtomicFile file(destination, ".test-");
  EXPECT_EQ(file.temporary().parent_path(), dir.path()) << "same folder, so rename is atomic";
  file.write("new ");
  file.write("text\n");
  // Until the commit the destination keeps its former content.
  EXPECT_EQ(readFile(destination), "old");
  file.commit();

  EXPECT_EQ(readFile(destination), "new text\n");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.md"});
}

TEST(AtomicFile, UncommittedFileIsDiscardedAndDestinationKept) {
  TempDir dir;
  const auto destination = dir / "doc.md";
  writeFile(destination, "old");
  {
    AtomicFile file(destination, ".test-");
    file.write("half a docu");
    EXPECT_TRUE(std::filesystem::exists(file.temporary()));
  }
  EXPECT_EQ(readFile(destination), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.md"});
}

TEST(AtomicFile, FailedWriteKeepsTheFormerFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto destination = dir / "doc.md";
  writeFile(destination, "old");
  {
    FileSizeLimit full(16);
    EXPECT_THROW(writeFileAtomically(destination, std::string(4096, 'x'), ".test-"),
                 std::system_error);
  }
  EXPECT_EQ(readFile(destination), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"doc.md"});
}

TEST(AtomicFile, MissingFolderFailsWithTheSystemReason) {
  TempDir dir;
  try {
    writeFileAtomically(dir / "missing" / "doc.md", "text", ".test-");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("doc.md"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(AtomicFile, NewFileGetsTheUmaskPermissionsNotPrivateOnes) {
  TempDir dir;
  const mode_t saved = umask(022);
  writeFileAtomically(dir / "doc.md", "text", ".test-");
  umask(saved);
  struct stat info {};
  ASSERT_EQ(stat((dir / "doc.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AtomicFile, DestinationNameAtTheFileSystemLimitCanBeWritten) {
  TempDir dir;
  const auto destination = dir / std::string(255, 'a');
  writeFileAtomically(destination, "text", ".test-");
  EXPECT_EQ(readFile(destination), "text");
}
