// The job through the executable, with the generated model that decodes fast: where documents
// go, what killed runs left behind, and several runs at once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wav.h"
#include "util/file_lock.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> environmentIn(const fs::path& dir) {
  return {{"HOME", (dir / "home").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_STATE_HOME", (dir / "state").string()},
          {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
          {"SORAFUMI_VAD_MODEL", "none"}};
}

fs::path speechCopy(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::copy_file(fixturePath("speech_ja.wav"), file);
  return file;
}

std::string savedLine(const fs::path& document) {
  return "✅ 保存しました：" + document.string() + "（";
}

}  // namespace

// A document whose name the file system cannot take fails at once, before any recognition.
TEST(Destination, ANameTooLongFailsBeforeRecognition) {
  TempDir dir;
  const fs::path input = speechCopy(dir / (std::string(250, 'a') + ".wav"));
  const ProgramRun run = runSorafumi({input.string()}, environmentIn(dir.path()));
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.console.size(), 2u) << run.out;
  EXPECT_TRUE(run.console[1].starts_with("❌ " + input.string() + "：")) << run.console[1];
  EXPECT_NE(run.console[1].find("File name too long"), std::string::npos) << run.console[1];
  EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
}

// Two inputs of one run never replace each other's document; a later run replaces both.
TEST(Destination, SameNamesInOneRunAreNumbered) {
  TempDir dir;
  const fs::path a = speechCopy(dir / "a" / "talk.wav");
  const fs::path b = speechCopy(dir / "b" / "talk.wav");
  const fs::path out = dir / "out";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const ProgramRun run =
        runSorafumi({"--out", out.string(), a.string(), b.string()}, environmentIn(dir.path()));
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> saved;
    for (const std::string& line : run.console)
      if (line.starts_with("✅")) saved.push_back(line);
    ASSERT_EQ(saved.size(), 2u) << run.out;
    EXPECT_TRUE(saved[0].starts_with(savedLine(out / "talk_文字起こし.md"))) << saved[0];
    EXPECT_TRUE(saved[1].starts_with(savedLine(out / "talk_文字起こし_2.md"))) << saved[1];
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"talk_文字起こし.md", "talk_文字起こし_2.md"}));
  }
}

// What killed runs left is removed at the start of the next one; what a live run holds stays.
TEST(Leftovers, AbandonedWorkFoldersAndDownloadsGoLiveOnesStay) {
  TempDir dir;
  const fs::path tmp = dir / "tmp";
  const fs::path data = dir / "data" / "sorafumi";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  auto make = [&](const fs::path& path, bool folder) {
    fs::create_directories(folder ? path : path.parent_path());
    if (folder) {
      writeFile(path / "lock", "");
      writeFile(path / "audio16k.wav", "the user's audio");
    } else {
      writeFile(path, "part of a download");
    }
    fs::last_write_time(path, old);
  };
  const fs::path stale = tmp / "sorafumi-0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  const fs::path live = tmp / "sorafumi-11111111-2222-4333-8444-555555555555";
  const fs::path notOurs = tmp / "sorafumi-test-abc123";
  const fs::path staleDownload = data / ".yt-dlp_linux.download-abcdefghijkl";
  const fs::path staleModel = data / "models" / ".ggml-silero-v6.2.0.bin.download-0123456789ab";
  const fs::path liveDownload = data / "models" / ".ggml-x.bin.download-zzzzzzzzzzzz";
  for (const auto& folder : {stale, live, notOurs}) make(folder, true);
  for (const auto& file : {staleDownload, staleModel, liveDownload}) make(file, false);
  const auto liveLock = sorafumi::util::FileLock::tryLock(live / "lock", false);
  const auto downloadLock = sorafumi::util::FileLock::tryLock(liveDownload, false);
  ASSERT_TRUE(liveLock && downloadLock);

  const ProgramRun run = runSorafumi({}, environmentIn(dir.path()));
  EXPECT_EQ(run.status, 1);  // the usage line: nothing else to do

  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(staleDownload));
  EXPECT_FALSE(fs::exists(staleModel));
  EXPECT_TRUE(fs::exists(live / "audio16k.wav"));
  EXPECT_TRUE(fs::exists(notOurs));
  EXPECT_TRUE(fs::exists(liveDownload));
}

// Batches run many processes at once into one folder: each writes its own whole document.
TEST(ManyProcesses, RunsIntoOneFolderEachWriteTheirOwnDocument) {
  TempDir dir;
  const fs::path out = dir / "out";
  std::vector<std::unique_ptr<BackgroundRun>> runs;
  double pause = 0;
  for (const std::string name : {"one", "two", "three"}) {
    // Three recordings: the same content would be the same job, which runs once at a time.
    const fs::path input = dir / "in" / (name + ".wav");
    fs::create_directories(input.parent_path());
    writeWav(input, speech(5.0) + silence(pause += 1.0));
    runs.push_back(std::make_unique<BackgroundRun>(
        std::vector<std::string>{input.string(), "--out", out.string()}, environmentIn(dir.path()),
        dir / (name + ".txt")));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto ending = runs[i]->waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->status, 0) << readFile(
        dir / (std::vector<std::string>{"one", "two", "three"}[i] + ".txt"));
  }
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"one_文字起こし.md", "two_文字起こし.md",
                                                 "three_文字起こし.md"}));
  for (const std::string name : {"one", "two", "three"}) {
    EXPECT_TRUE(
        readFile(out / (name + "_文字起こし.md")).starts_with("# " + name + " 文字起こし\n"));
  }
  EXPECT_EQ(namesIn(dir / "tmp"), std::set<std::string>{});
}
