#include "job/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/temp_dir.h"
#include "util/file_lock.h"

using namespace sorafumi::job;
namespace fs = std::filesystem;

namespace {

using Chunks = std::map<int64_t, std::vector<std::string>>;

const std::string kKey = "input 1234:abcd\nstep 600\nmodel x";

// A journal of `key` holding chunks 1 and 2, as a run that was stopped after them leaves it.
fs::path journalWithTwoChunks(const fs::path& folder, const std::string& key = kKey) {
  Journal journal(folder, key);
  journal.record(2, {"[0:10:01] に", "[0:15:00] さん"});
  journal.record(1, {"[0:00:01] いち"});
  return journal.path();
}

const Chunks kTwoChunks = {{1, {"[0:00:01] いち"}}, {2, {"[0:10:01] に", "[0:15:00] さん"}}};

}  // namespace

TEST(Journal, KeepsFinishedChunksForTheSameKeyAcrossRuns) {
  TempDir dir;
  journalWithTwoChunks(dir / "jobs");
  {
    Journal again(dir / "jobs", kKey);
    EXPECT_EQ(again.chunks(), kTwoChunks);
    again.record(3, {});
  }
  Journal third(dir / "jobs", kKey);
  Chunks all = kTwoChunks;
  all[3] = {};
  EXPECT_EQ(third.chunks(), all);
}

// What the journal makes of a file that is not simply a complete one of its key.
TEST(Journal, DamageTornRecordsAndOtherJobs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
    std::string key;
    Chunks expected;
    bool setAside;
  };
  const std::vector<Case> cases = {
      {"torn last record",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 3); },
       kKey,
       {{2, {"[0:10:01] に", "[0:15:00] さん"}}},
       false},
      {"half a record header at the end",
       [](const fs::path& f) { writeFile(f, readFile(f) + std::string("\x05\x00", 2)); }, kKey,
       kTwoChunks, false},
      {"damaged checksum in the middle",
       [](const fs::path& f) {
         std::string bytes = readFile(f);
         // The second record's checksum follows the key record.
         const size_t second = 4 + 16 + std::string("sorafumi journal 1\n").size() + kKey.size();
         bytes[second + 4] = bytes[second + 4] == '0' ? '1' : '0';
         writeFile(f, bytes);
       },
       kKey,
       {},
       true},
      {"other input", [](const fs::path&) {}, "input 9999:ffff\nstep 600\nmodel x", {}, false},
      {"other model", [](const fs::path&) {}, "input 1234:abcd\nstep 600\nmodel y", {}, false},
      {"other settings", [](const fs::path&) {}, "input 1234:abcd\nstep 300\nmodel x", {}, false},
      {"empty file", [](const fs::path& f) { writeFile(f, ""); }, kKey, {}, false},
      {"not a journal", [](const fs::path& f) { writeFile(f, "hello\n"); }, kKey, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = journalWithTwoChunks(dir / "jobs");
    c.change(file);
    std::unique_ptr<Journal> journal;
    ASSERT_NO_THROW(journal = std::make_unique<Journal>(dir / "jobs", c.key));
    EXPECT_EQ(journal->chunks(), c.expected);
    EXPECT_EQ(fs::exists(fs::path(file.string() + ".damaged")), c.setAside);
    // Whatever it found, what is recorded now is read back whole.
    journal->record(7, {"[1:00:00] なな"});
    journal.reset();
    Chunks after = c.expected;
    after[7] = {"[1:00:00] なな"};
    EXPECT_EQ(Journal(dir / "jobs", c.key).chunks(), after);
  }
}

TEST(Journal, ASecondRunOnTheSameJobIsTurnedAway) {
  TempDir dir;
  Journal first(dir / "jobs", kKey);
  try {
    Journal second(dir / "jobs", kKey);
    FAIL() << "opened twice";
  } catch (const sorafumi::Failure& failure) {
    EXPECT_NE(failure.message().find("別の sorafumi"), std::string::npos) << failure.message();
  }
  EXPECT_NO_THROW(Journal(dir / "jobs", kKey + " other"));
}

TEST(Journal, RemovedWhenTheJobIsDone) {
  TempDir dir;
  Journal journal(dir / "jobs", kKey);
  journal.record(1, {"x"});
  journal.remove();
  EXPECT_EQ(namesIn(dir / "jobs"), std::set<std::string>{});
}

TEST(Journal, OldJournalsGoUnlessARunHoldsThem) {
  TempDir dir;
  const fs::path old = journalWithTwoChunks(dir / "jobs");
  const fs::path held = journalWithTwoChunks(dir / "jobs", "another job");
  const fs::path recent = journalWithTwoChunks(dir / "jobs", "a recent job");
  const auto monthAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
  fs::last_write_time(old, monthAgo);
  fs::last_write_time(held, monthAgo);
  const auto lock = sorafumi::util::FileLock::tryLock(held, false);
  ASSERT_TRUE(lock);
  removeOldJournals(dir / "jobs", std::chrono::hours(24 * 30));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(recent));
}
