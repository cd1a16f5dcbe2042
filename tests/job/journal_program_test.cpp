// A journal found in the state folder, through the executable: what a crafted one can do.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "job/journal.h"
#include "support/job_environment.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using sorafumi::job::Journal;
using sorafumi::job::readJournal;
using sorafumi::speech::Phrase;

namespace {

// The job's key, as the journal's first record holds it after the format's line.
std::string keyOf(const std::string& journal) {
  constexpr size_t head = 4 + 8 + 16;
  const std::string format = "sorafumi journal 4\n";
  size_t length = 0;
  for (size_t i = 0; i < 4; ++i)
    length |= static_cast<size_t>(static_cast<uint8_t>(journal[i])) << (8 * i);
  return journal.substr(head + format.size(), length - format.size());
}

}  // namespace

// A journal whose sums hold, written by the journal's own writer into the user's state folder,
// with times no engine gives: the job recognises the chunk again and writes the document an
// uninterrupted run writes, instead of repairing text by times whose span overflows. The
// journal is set aside as damaged, as any other damage is, and begun afresh, and the user told.
TEST(CraftedJournal, ExtremeTimesAreRecognisedAgain) {
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  const struct {
    const char* name;
    Phrase phrase;
  } cases[] = {
      {"engine times from one end of int64 to the other", {1, least, most, "はいはいはい"}},
      {"engine times the other way round", {1, most, least, "はいはいはい"}},
      {"a time stamp at infinity", {std::numeric_limits<double>::infinity(), 0, 100, "はい"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / "talk.wav";
    fs::copy_file(fixturePath("speech_ja.wav"), input);
    const std::map<std::string, std::string> env = jobEnvironment(dir.path());
    const fs::path document = dir / "talk_文字起こし.md";
    const ProgramRun first = runSorafumi({input.string()}, env);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string uninterrupted = readFile(document);

    const fs::path jobs = dir / "state" / "sorafumi" / "jobs";
    const std::set<std::string> journals = namesIn(jobs);
    ASSERT_EQ(journals.size(), 1u);
    const fs::path file = jobs / *journals.begin();
    const std::string key = keyOf(readFile(file));
    const auto found = readJournal(readFile(file), key);
    ASSERT_EQ(found.chunks.size(), 1u) << "the first run's journal";
    // The chunk recorded again, for the very audio it holds, as a later run would record it.
    Journal(jobs, key).record(1, {found.chunks.at(1).audio, {c.phrase}});

    const ProgramRun again = runSorafumi({input.string()}, env);
    EXPECT_EQ(again.status, 0) << again.out;
    std::vector<std::string> told = first.console;
    told.insert(told.begin() + 1, "  前回の途中経過が壊れていて読めないため、最初から文字にします");
    ASSERT_EQ(again.console.size(), told.size()) << again.out;
    for (size_t i = 0; i + 1 < told.size(); ++i) EXPECT_EQ(again.console[i], told[i]);
    EXPECT_EQ(readFile(document), uninterrupted);
    EXPECT_EQ(namesIn(jobs),
              (std::set<std::string>{*journals.begin(), *journals.begin() + ".damaged"}));
    EXPECT_EQ(readJournal(readFile(file), key).chunks, found.chunks) << "begun afresh";
  }
}
