#include "util/record_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"
#include "util/file_lock.h"
#include "util/record_fields.h"
#include "util/sha256.h"

using namespace sorafumi::util;
namespace fs = std::filesystem;

namespace {

const RecordKind kNotes{"note 1\n", ".note", ".old"};

std::string nameOf(const fs::path& path) {
  return path.filename().string();
}

}  // namespace

// A record reads back as its fields were written, whatever bytes they hold, at a name that its
// key alone decides; what is not a whole record of its kind is damage, told apart from no
// record at all.
TEST(RecordFolder, ARecordReadsBackAndAnythingElseIsDamage) {
  TempDir dir;
  const fs::path folder = dir / "notes";
  const fs::path path = recordPath(folder, kNotes, "key");
  EXPECT_EQ(path, recordPath(folder, kNotes, "key"));
  EXPECT_NE(path, recordPath(folder, kNotes, "Key"));
  EXPECT_EQ(nameOf(path), sha256OfBytes("key").substr(0, 32) + ".note");
  EXPECT_EQ(readRecord(path, kNotes, 2), std::nullopt);

  writeRecord(path, kNotes, {"a\nline break", ""});
  EXPECT_EQ(readRecord(path, kNotes, 2), (std::vector<std::string>{"a\nline break", ""}));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{nameOf(path)});

  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"another format", "note 2\n" + field("a") + field("b")},
      {"a field too few", "note 1\n" + field("a")},
      {"a field too many", "note 1\n" + field("a") + field("b") + field("c")},
      {"a field cut short", "note 1\n" + field("a") + "5:b"},
      {"bytes after the fields", "note 1\n" + field("a") + field("b") + "\n"},
  };
  for (const auto& c : damaged) {
    writeFile(path, c.bytes);
    try {
      readRecord(path, kNotes, 2);
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EBADMSG) << c.name;
    }
  }
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_THROW(readRecord(path, kNotes, 2), std::system_error);  // never waited on
}

// The records of one group are found by their names alone, and only they.
TEST(RecordFolder, TheRecordsOfAGroupAreFoundByName) {
  TempDir dir;
  const std::string group = sha256OfBytes("one document");
  const fs::path first = groupedRecordPath(dir.path(), kNotes, group, "first input");
  const fs::path second = groupedRecordPath(dir.path(), kNotes, group, "second input");
  const fs::path other =
      groupedRecordPath(dir.path(), kNotes, sha256OfBytes("another"), "first input");
  EXPECT_NE(first, second);
  EXPECT_EQ(nameOf(first).substr(0, 33), group.substr(0, 32) + ".");
  for (const fs::path& path : {first, second, other}) writeRecord(path, kNotes, {"x"});
  writeFile(dir / (group.substr(0, 32) + ".note.old"), "");
  std::vector<fs::path> found = recordsOfGroup(dir.path(), kNotes, group);
  std::sort(found.begin(), found.end());
  std::vector<fs::path> expected{first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// The sweep removes what killed runs left half-written (once nobody holds it and it is older
// than a minute), records of the former format and the records it is told are stale; a record
// being written, and everything that is not of its kind, stay.
TEST(RecordFolder, TheSweepRemovesLeftoversAndStaleRecordsOnly) {
  TempDir dir;
  const fs::path folder = dir.path();
  const fs::path kept = recordPath(folder, kNotes, "kept");
  const fs::path stale = recordPath(folder, kNotes, "stale");
  writeRecord(kept, kNotes, {"fresh"});
  writeRecord(stale, kNotes, {"stale"});
  TemporaryFile begun = beginRecord(folder, kNotes, {"being written"});
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const fs::path killed = folder / (recordTemporaryPrefix(kNotes) + "abcdefghijkl.tmp");
  const fs::path young = folder / (recordTemporaryPrefix(kNotes) + "mnopqrstuvwx.tmp");
  for (const fs::path& path : {killed, young, folder / "earlier.old", folder / "other.txt",
                               folder / (recordTemporaryPrefix(kNotes) + "notes.tmp")}) {
    writeFile(path, "");
  }
  for (const fs::path& path : {begun.path(), killed, folder / "other.txt"}) {
    fs::last_write_time(path, old);
  }
  EXPECT_TRUE(isRecordTemporary(nameOf(begun.path()), kNotes));

  std::vector<fs::path> judged;
  sweepRecords(folder, kNotes, [&](const fs::path& record) {
    judged.push_back(record);
    return readRecord(record, kNotes, 1) == std::vector<std::string>{"stale"};
  });
  std::sort(judged.begin(), judged.end());
  std::vector<fs::path> expected{kept, stale};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(judged, expected);
  EXPECT_EQ(namesIn(folder),
            (std::set<std::string>{nameOf(kept), nameOf(begun.path()), nameOf(young), "other.txt",
                                   recordTemporaryPrefix(kNotes) + "notes.tmp"}));

  const fs::path placed = recordPath(folder, kNotes, "begun");
  begun.write(field("more"));
  begun.keepAs(placed);
  EXPECT_EQ(readRecord(placed, kNotes, 2), (std::vector<std::string>{"being written", "more"}));
}
