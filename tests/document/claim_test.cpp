#include "document/claim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "support/temp_dir.h"
#include "util/file_identity.h"
#include "util/file_lock.h"

using namespace sorafumi::document;
namespace fs = std::filesystem;

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Rules for a run that began after every file the test wrote before: older documents are
// replaced unless what stands there says otherwise.
NamingRules laterRun(const fs::path& origins, std::set<fs::path> taken = {}) {
  return {std::move(taken), sorafumi::util::fileClockNow() + std::chrono::seconds(1), origins};
}

// Writes `text` as the document of `input` in `outDir`, as a finished job leaves it; its path.
fs::path madeBy(const fs::path& input, const fs::path& outDir, const fs::path& origins,
                const std::string& text) {
  fs::create_directories(outDir);
  DocumentClaim claim = claimDocument(input, outDir, laterRun(origins));
  claim.commit(text);
  return claim.destination();
}

// Where the link at `path` points; empty when there is none.
fs::path linkTarget(const fs::path& path) {
  std::error_code ignored;
  return fs::read_symlink(path, ignored);
}

mode_t permissionsOf(const fs::path& file) {
  struct stat status {};
  return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

TEST(DocumentClaim, FailsOnANameTooLongOrAFolderThatTakesNoFile) {
  TempDir dir;
  try {
    claimDocument(dir / (std::string(250, 'a') + ".wav"), dir.path(), laterRun(dir / "origins"));
    FAIL() << "accepted";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::filename_too_long);
  }
  EXPECT_THROW(claimDocument(dir / "a.wav", dir / "missing", laterRun(dir / "origins")),
               std::system_error);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"origins"});
}

// A name held by a live claim, of this process or another, is not given out again until the
// document is in place; then a later run may claim it and replace the document.
TEST(DocumentClaim, ANameIsHeldWhileItsDocumentIsWritten) {
  TempDir dir;
  const auto input = dir / "in" / "talk.wav";
  const auto origins = dir / "origins";
  std::optional<DocumentClaim> first = claimDocument(input, dir.path(), laterRun(origins));
  EXPECT_EQ(first->destination(), dir / "talk_文字起こし.md");
  const DocumentClaim second = claimDocument(input, dir.path(), laterRun(origins));
  EXPECT_EQ(second.destination(), dir / "talk_文字起こし_2.md");
  // Taken by this run (written before) or held: the third gets the next name.
  const DocumentClaim third =
      claimDocument(input, dir.path(), laterRun(origins, {dir / "talk_文字起こし_3.md"}));
  EXPECT_EQ(third.destination(), dir / "talk_文字起こし_4.md");

  first->commit("first\n");
  first.reset();
  EXPECT_EQ(claimDocument(input, dir.path(), laterRun(origins)).destination(),
            dir / "talk_文字起こし.md");
  EXPECT_EQ(readFile(dir / "talk_文字起こし.md"), "first\n");
}

// What stands at the name decides, and a document is known by its bytes alone: not by its
// mode, its times or the path it is reached by. Nothing but a regular file is even opened.
TEST(DocumentClaim, AnExistingDocumentIsReplacedOnlyWhenItMayBeThisInputs) {
  TempDir dir;
  const auto origins = dir / "origins";
  const auto input = dir / "d1" / "talk.wav";
  const auto other = dir / "d2" / "talk.wav";
  const auto out = dir / "out";
  const auto document = out / "talk_文字起こし.md";
  const auto madeHere = [&](const fs::path& by) { madeBy(by, out, origins, "old\n"); };
  const struct {
    const char* name;
    std::function<NamingRules()> arrange;  // puts something at `document`, gives the run's rules
    bool replaced;
  } cases[] = {
      {"a document nobody knows, older than the run",
       [&] {
         writeFile(document, "old");
         return laterRun(origins);
       },
       true},
      {"this input's own document",
       [&] {
         madeHere(input);
         return laterRun(origins);
       },
       true},
      {"another input's document",
       [&] {
         madeHere(other);
         return laterRun(origins);
       },
       false},
      {"another input's document with other permissions and times",
       [&] {
         madeHere(other);
         fs::permissions(document, fs::perms(0600));
         fs::last_write_time(document, fs::file_time_type::clock::now() - std::chrono::hours(1));
         return laterRun(origins);
       },
       false},
      {"another input's document, edited by hand since",
       [&] {
         madeHere(other);
         writeFile(document, "edited");
         return laterRun(origins);
       },
       true},
      {"this input's own document, made read-only",
       [&] {
         madeHere(input);
         fs::permissions(document, fs::perms(0444));
         return laterRun(origins);
       },
       false},
      {"a document written after the run began",
       [&] {
         NamingRules rules{{}, sorafumi::util::fileClockNow(), origins};
         writeFile(document, "another run's");
         return rules;
       },
       false},
      {"a folder",
       [&] {
         fs::create_directories(document);
         return laterRun(origins);
       },
       false},
      {"a link to a folder",
       [&] {
         fs::create_directories(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", document);
         return laterRun(origins);
       },
       false},
      {"a link to this input's own document",
       [&] {
         const fs::path real = madeBy(input, dir / "elsewhere", origins, "old\n");
         fs::create_symlink(real, document);
         return laterRun(origins);
       },
       false},
      {"a named pipe",
       [&] {
         EXPECT_EQ(::mkfifo(document.c_str(), 0644), 0);
         return laterRun(origins);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {out, origins, dir / "elsewhere"}) fs::remove_all(folder);
    fs::create_directories(out);
    const NamingRules rules = c.arrange();
    const fs::path before = linkTarget(document);
    const DocumentClaim claim = claimDocument(input, out, rules);
    EXPECT_EQ(claim.destination(), c.replaced ? document : out / "talk_文字起こし_2.md");
    EXPECT_EQ(linkTarget(document), before) << "a link is neither replaced nor followed";
  }
}

// The same folder or input reached through a link is the same: a linked output folder shows
// the documents of the real one, and an input through a linked folder is the same input.
TEST(DocumentClaim, LinksOnTheWayChangeNothing) {
  TempDir dir;
  const auto origins = dir / "origins";
  const auto out = dir / "out";
  fs::create_directories(out);
  fs::create_directory_symlink(out, dir / "linked-out");
  fs::create_directories(dir / "d1");
  fs::create_directory_symlink(dir / "d1", dir / "linked-d1");
  const auto input = dir / "d1" / "talk.wav";
  const fs::path document = madeBy(input, out, origins, "old\n");

  EXPECT_EQ(
      claimDocument(dir / "d2" / "talk.wav", dir / "linked-out", laterRun(origins)).destination(),
      dir / "linked-out" / "talk_文字起こし_2.md");
  EXPECT_EQ(claimDocument(input, dir / "linked-out", laterRun(origins)).destination(),
            dir / "linked-out" / "talk_文字起こし.md");
  EXPECT_EQ(claimDocument(dir / "linked-d1" / "talk.wav", out, laterRun(origins)).destination(),
            document);
}

// A replaced document leaves its permission bits to the new one: a private transcript stays
// private, whatever the umask gives new files.
TEST(DocumentClaim, AReplacedDocumentKeepsItsPermissions) {
  TempDir dir;
  const auto input = dir / "talk.wav";
  const fs::path document = madeBy(input, dir / "out", dir / "origins", "old\n");
  for (const mode_t mode : {0600, 0640, 0664}) {
    SCOPED_TRACE(mode);
    fs::permissions(document, fs::perms(mode));
    EXPECT_EQ(madeBy(input, dir / "out", dir / "origins", "new\n"), document);
    EXPECT_EQ(permissionsOf(document), mode);
    EXPECT_EQ(readFile(document), "new\n");
  }
}

// Where the records of origins cannot be kept or read, no document is known: an existing one is
// never replaced, and the run says why, once.
TEST(DocumentClaim, WithoutItsRecordsNoDocumentIsReplaced) {
  TempDir dir;
  const auto input = dir / "talk.wav";
  const auto out = dir / "out";
  const auto unknown = [&] { writeFile(out / "talk_文字起こし.md", "made before\n"); };
  const auto ownRecordDamaged = [&] {
    const fs::path document = madeBy(input, out, dir / "origins", "old\n");
    for (const auto& entry : fs::directory_iterator(dir / "origins"))
      writeFile(entry.path(), "not a record");
    return document;
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    fs::path origins;
    std::string cause;  // how the notice's cause begins
  } cases[] = {
      {"a file where the folder would be",
       [&] {
         writeFile(dir / "a-file", "");
         unknown();
       },
       dir / "a-file", "置き場所がフォルダではありません："},
      {"a damaged record", [&] { ownRecordDamaged(); }, dir / "origins", "記録が壊れています："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(dir / "origins");
    fs::create_directories(out);
    c.arrange();
    const std::string before = readFile(out / "talk_文字起こし.md");
    CaptureStdout();
    std::optional<DocumentClaim> claim = claimDocument(input, out, laterRun(c.origins));
    claim->commit("new\n");
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(claim->destination(), out / "talk_文字起こし_2.md");
    EXPECT_EQ(readFile(out / "talk_文字起こし.md"), before);
    EXPECT_TRUE(console.starts_with(
        "  どの音声から作った文字起こしかを記録できないため、同じ名前の文字起こしがあっても"
        "置き換えません（" +
        c.cause))
        << console;
    EXPECT_EQ(linesOf(console).size(), 1u) << console;
  }
}

// What a killed run left of its document is removed by the next run writing into the folder,
// once nobody holds it and it is older than a minute; anything else stays, and nothing that is
// not a regular file is waited on.
TEST(DocumentClaim, LeftoversOfKilledRunsGo) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* name : {".sorafumi-abcdefghijkl.tmp", ".sorafumi-0123456789abcdef.claim",
                           ".sorafumi-recent000000.tmp", ".sorafumi-notes.tmp", "talk.tmp"}) {
    writeFile(dir / name, "half a document");
    if (std::string(name) != ".sorafumi-recent000000.tmp") {
      fs::last_write_time(dir / name, old);
    }
  }
  const auto held = dir / ".sorafumi-heldheldheld.tmp";
  writeFile(held, "a live run's");
  fs::last_write_time(held, old);
  const auto lock = sorafumi::util::FileLock::lock(held, false);
  const auto pipe = dir / ".sorafumi-pipepipepipe.tmp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

  claimDocument(dir / "talk.wav", dir.path(), laterRun(dir / "origins"));
  const std::set<std::string> left = namesIn(dir.path());
  EXPECT_EQ(left, (std::set<std::string>{".sorafumi-recent000000.tmp", ".sorafumi-notes.tmp",
                                         "talk.tmp", ".sorafumi-heldheldheld.tmp",
                                         ".sorafumi-pipepipepipe.tmp", "origins"}));
}
