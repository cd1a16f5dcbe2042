#include "job/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "util/file_lock.h"
#include "util/sha256.h"

using namespace sorafumi::job;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "input 1234:abcd\nstep 600\nmodel x";
const std::string kAudio1(64, '1');
const std::string kAudio2(64, '2');

// What the engine said, with every fact the repair needs: bytes that are not whole characters,
// a segment of zero length, windows, no-speech probabilities, no detected speech.
const RecordedChunks kTwoChunks = {
    {1, {kAudio1, {{1.25, 125, 300, "いち\xE3", 0, 0.0f, true}}}},
    {2,
     {kAudio2,
      {{601.5, 150, 150, "\x81\xAFに", 0, 0.125f, true},
       {900, 2880, 2990, "ご視聴ありがとうございました", 9, 0.96875f, false}}}}};

// What the engine said at the start of chunk `number`.
sorafumi::speech::Phrase said(int64_t number, std::string text) {
  return {static_cast<double>(number - 1) * 600 + 1, 0, 100, std::move(text)};
}

// A journal of `key` holding chunks 1 and 2, as a run that was stopped after them leaves it.
fs::path journalWithTwoChunks(const fs::path& folder, const std::string& key = kKey) {
  Journal journal(folder, key);
  journal.record(2, kTwoChunks.at(2));
  journal.record(1, kTwoChunks.at(1));
  return journal.path();
}

// Where the record after the key record begins, and its parts: what the damage cases aim at.
constexpr size_t kHead = 4 + 8 + 16;
size_t secondRecord() {
  return kHead + std::string("sorafumi journal 4\n").size() + kKey.size();
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

}  // namespace

TEST(Journal, KeepsFinishedChunksForTheSameKeyAcrossRuns) {
  TempDir dir;
  const fs::path file = journalWithTwoChunks(dir / "jobs");
  EXPECT_EQ(modeOf(file), 0600u) << "it holds transcript text";
  {
    Journal again(dir / "jobs", kKey);
    EXPECT_EQ(again.found().chunks, kTwoChunks);
    EXPECT_FALSE(again.found().finished);
    again.record(3, {kAudio1, {}});
    again.markFinished();
  }
  const std::string finished = readFile(file);
  {
    // A rerun of the finished job marks it finished again: the journal does not grow.
    Journal rerun(dir / "jobs", kKey);
    rerun.markFinished();
  }
  EXPECT_EQ(readFile(file), finished);
  Journal third(dir / "jobs", kKey);
  RecordedChunks all = kTwoChunks;
  all[3] = {kAudio1, {}};
  EXPECT_EQ(third.found().chunks, all);
  EXPECT_TRUE(third.found().finished);
  // A chunk recorded again (its audio changed) replaces the older record.
  third.record(2, {kAudio1, {said(2, "新")}});
  EXPECT_EQ(readJournal(readFile(third.path()), kKey).chunks.at(2),
            (RecordedChunk{kAudio1, {said(2, "新")}}));
}

// What a journal's bytes hold, whatever happened to the file: a torn end is left out, damage
// anywhere else or another job's key gives nothing at all.
TEST(ReadJournal, TornEndsDamageAndOtherJobs) {
  TempDir dir;
  const std::string whole = readFile(journalWithTwoChunks(dir / "jobs"));
  const RecordedChunks onlyTwo = {{2, kTwoChunks.at(2)}};
  const auto flip = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string key;
    RecordedChunks chunks;
    bool damaged;
  } cases[] = {
      {"whole", whole, kKey, kTwoChunks, false},
      {"torn last record", whole.substr(0, whole.size() - 3), kKey, onlyTwo, false},
      {"half a record head at the end", whole + std::string("\x05\x00", 2), kKey, kTwoChunks,
       false},
      {"zeros after a power cut", whole + std::string(300, '\0'), kKey, kTwoChunks, false},
      {"a whole head whose payload never came",
       whole.substr(0, secondRecord() + kHead + 5),
       kKey,
       {},
       false},
      {"damaged sum in the middle", flip(whole, secondRecord() + 4 + 8), kKey, {}, true},
      {"damaged payload in the middle", flip(whole, secondRecord() + kHead + 3), kKey, {}, true},
      // The length says more than is left, as a torn end would: its own check tells.
      {"damaged length in the middle", flip(whole, secondRecord() + 2), kKey, {}, true},
      {"other input", whole, "input 9999:ffff\nstep 600\nmodel x", {}, true},
      {"other model", whole, "input 1234:abcd\nstep 600\nmodel y", {}, true},
      {"empty", "", kKey, {}, false},
      {"not a journal", "hello, this is not a journal at all\n", kKey, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents contents = readJournal(c.bytes, c.key);
    EXPECT_EQ(contents.chunks, c.chunks);
    EXPECT_EQ(contents.damaged, c.damaged);
    if (!c.damaged && !c.bytes.empty()) {
      // Everything up to the last whole record, and nothing after it.
      EXPECT_LE(contents.wholeBytes, c.bytes.size());
      EXPECT_EQ(readJournal(c.bytes.substr(0, contents.wholeBytes), c.key).chunks, c.chunks);
    }
  }
}

// A record whose sums hold but whose values no run writes (a crafted file, a writer's fault) is
// damage like any other: nothing read from a journal can make the repair's or the console's
// arithmetic overflow. Values at the very edge of what a chunk allows are kept.
TEST(ReadJournal, RecordsOutsideTheirChunkAreDamage) {
  using sorafumi::speech::Phrase;
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  const auto phrase = [](double start, int64_t t0, int64_t t1, int64_t window = 0,
                         float noSpeech = 0) {
    return Phrase{start, t0, t1, "はい", window, noSpeech, true};
  };
  const struct {
    const char* name;
    int64_t number;
    Phrase phrase;
    bool kept;
  } cases[] = {
      {"times of both ends of int64", 2, phrase(601, least, most), false},
      {"a time before its chunk's audio", 2, phrase(601, -1, 100), false},
      {"an end long past its chunk", 2, phrase(601, 0, 123'001), false},
      {"an end in the padding of a chunk of joined speech", 2, phrase(601, 0, 123'000), true},
      {"an end before its start (the engine can say so)", 2, phrase(601, 300, 200), true},
      {"a stamp that is not a number", 2, phrase(std::nan(""), 0, 100), false},
      {"a stamp at infinity", 2, phrase(inf, 0, 100), false},
      {"a stamp at minus infinity", 2, phrase(-inf, 0, 100), false},
      // A chunk ends at a pause of the five seconds before its boundary: the next one can
      // begin there.
      {"a stamp in a chunk cut five seconds early", 2, phrase(595, 0, 100), true},
      {"a stamp before any cut of its chunk", 2, phrase(594.99, 0, 100), false},
      {"a stamp in a later chunk cut early", 4, phrase(1795.5, 0, 100), true},
      {"a stamp before any cut of a later chunk", 4, phrase(1794.9, 0, 100), false},
      {"a stamp in the chunk after", 2, phrase(1200.5, 0, 100), false},
      {"a stamp where the chunk ends", 2, phrase(1200, 0, 100), true},
      {"a stamp where the chunk begins", 1, phrase(0, 0, 100), true},
      {"a negative window", 1, phrase(1, 0, 100, -1), false},
      {"a probability that is not a number", 1, phrase(1, 0, 100, 0, std::nanf("")), false},
      {"a probability over one", 1, phrase(1, 0, 100, 0, 1.5f), false},
      {"a negative probability", 1, phrase(1, 0, 100, 0, -0.5f), false},
      {"a chunk past any recording", most / 9'600'000 + 1,
       phrase(static_cast<double>(most / 9'600'000) * 600, 0, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = journalWithTwoChunks(dir / "jobs");
    Journal(dir / "jobs", kKey).record(c.number, {kAudio1, {c.phrase}});
    const JournalContents contents = readJournal(readFile(file), kKey);
    EXPECT_EQ(contents.damaged, !c.kept);
    RecordedChunks kept;
    if (c.kept) {
      kept = kTwoChunks;
      kept[c.number] = {kAudio1, {c.phrase}};
    }
    EXPECT_EQ(contents.chunks, kept);
  }
}

// A chunk record that claims more phrases than its bytes hold is damage, found before anything
// is made for them.
TEST(ReadJournal, ACountBeyondItsRecordIsDamage) {
  TempDir dir;
  const fs::path file = journalWithTwoChunks(dir / "jobs");
  std::string payload = "C";
  payload += std::string("\3\0\0\0\0\0\0\0", 8);  // chunk 3
  payload += std::string("\0\0\0\0", 4);          // of no audio
  payload += std::string("\xff\xff\xff\xff", 4);  // with 2^32 - 1 phrases
  std::string length;
  for (int i = 0; i < 4; ++i) length += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  const std::string record = length + sorafumi::util::sha256OfBytes(length).substr(0, 8) +
                             sorafumi::util::sha256OfBytes(payload).substr(0, 16) + payload;
  const JournalContents contents = readJournal(readFile(file) + record, kKey);
  EXPECT_TRUE(contents.damaged);
  EXPECT_EQ(contents.chunks, RecordedChunks{});
}

// A damaged journal is set aside where its owner alone can read it, and the job begins afresh;
// a torn end is cut off and what follows is read back whole.
TEST(Journal, SetsDamageAsideAndCutsTornEnds) {
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged);
    TempDir dir;
    const fs::path file = journalWithTwoChunks(dir / "jobs");
    std::string bytes = readFile(file);
    if (damaged) {
      bytes[secondRecord() + 2] ^= 0x01;
    } else {
      bytes.resize(bytes.size() - 3);
    }
    writeFile(file, bytes);
    const fs::path aside(file.string() + ".damaged");
    {
      Journal journal(dir / "jobs", kKey);
      EXPECT_EQ(journal.found().chunks.size(), damaged ? 0u : 1u);
      EXPECT_EQ(fs::exists(aside), damaged);
      journal.record(7, {kAudio1, {said(7, "なな")}});
    }
    if (damaged) {
      EXPECT_EQ(readFile(aside), bytes);
      EXPECT_EQ(modeOf(aside), 0600u);
    }
    RecordedChunks after = damaged ? RecordedChunks{} : RecordedChunks{{2, kTwoChunks.at(2)}};
    after[7] = {kAudio1, {said(7, "なな")}};
    EXPECT_EQ(Journal(dir / "jobs", kKey).found().chunks, after);
  }
}

TEST(Journal, ASecondRunOnTheSameJobIsTurnedAway) {
  TempDir dir;
  Journal first(dir / "jobs", kKey);
  try {
    Journal second(dir / "jobs", kKey);
    FAIL() << "opened twice";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_NO_THROW(Journal(dir / "jobs", kKey + " other"));
}

TEST(Journal, RemovedOnlyWhenAsked) {
  TempDir dir;
  Journal journal(dir / "jobs", kKey);
  EXPECT_FALSE(journal.holdsChunks());
  journal.record(1, {kAudio1, {said(1, "x")}});
  EXPECT_TRUE(journal.holdsChunks());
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
  const auto lock = sorafumi::util::FileLock::lock(held, false);
  removeOldJournals(dir / "jobs", std::chrono::hours(24 * 30));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(recent));
}

// Only a regular file of its own is a journal: whatever else stands at its name is refused at
// once, never waited on (a named pipe) or followed (a link). A journal that could not take even
// its first record (a full disk) is not left behind as an empty file.
TEST(Journal, ARegularFileOrNothing) {
  TempDir dir;
  const fs::path path = Journal(dir / "jobs", kKey).path();
  writeFile(dir / "target", "someone's file");
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::errc error;
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       std::errc::invalid_argument},
      {"a link", [&] { fs::create_symlink(dir / "target", path); },
       std::errc::too_many_symbolic_link_levels},
      {"no room for the first record", [] {}, std::errc::file_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    c.arrange();
    try {
      std::optional<FileSizeLimit> full;
      if (c.error == std::errc::file_too_large) full.emplace(0);
      Journal journal(dir / "jobs", kKey);
      FAIL() << "opened";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), c.error);
    }
    if (c.error == std::errc::file_too_large) {
      EXPECT_FALSE(fs::exists(path)) << "an empty journal was left";
    }
  }
  EXPECT_EQ(readFile(dir / "target"), "someone's file");
}
