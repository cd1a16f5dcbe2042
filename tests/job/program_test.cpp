// The job through the executable, with the generated model that decodes fast: where documents
// go, what killed runs left behind, and several runs at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "document/text.h"
#include "support/exfat_mount.h"
#include "support/gated_converter.h"
#include "support/job_environment.h"
#include "support/other_user.h"
#include "support/place_gate.h"
#include "support/program.h"
#include "support/release_gate.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/wav.h"
#include "util/file_identity.h"
#include "util/file_lock.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace {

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
  const ProgramRun run = runSorafumi({input.string()}, jobEnvironment(dir.path()));
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.console.size(), 2u) << run.out;
  EXPECT_TRUE(run.console[1].starts_with("❌ " + input.string() + "：")) << run.console[1];
  EXPECT_TRUE(run.console[1].ends_with("：名前が長すぎます")) << run.console[1];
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
        runSorafumi({"--out", out.string(), a.string(), b.string()}, jobEnvironment(dir.path()));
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

namespace {

// A recording of its own length, so that its document (the length line) tells it from others.
fs::path recording(const fs::path& file, double seconds) {
  fs::create_directories(file.parent_path());
  writeWav(file, speech(seconds));
  return file;
}

// The documents a run's console names in its completion lines, in order.
std::vector<fs::path> savedDocuments(const std::string& console) {
  std::vector<fs::path> documents;
  const std::string mark = "✅ 保存しました：";
  for (const std::string& line : linesOf(console)) {
    if (line.starts_with(mark)) {
      documents.emplace_back(line.substr(mark.size(), line.rfind("（") - mark.size()));
    }
  }
  return documents;
}

std::string lengthLineOf(const fs::path& document) {
  for (const std::string& line : linesOf(readFile(document))) {
    if (line.starts_with("- 長さ：")) return line;
  }
  return "";
}

}  // namespace

// Run A writes its document while run B goes on: B's later input of the same name gets a name
// of its own instead of replacing A's finished document.
TEST(Destination, ARunNeverReplacesADocumentAnotherRunWroteMeanwhile) {
  TempDir dir;
  const fs::path out = dir / "out";
  const GatedConverter gateA(dir / "gate-a");
  const GatedConverter gateB(dir / "gate-b");
  std::map<std::string, std::string> envA = jobEnvironment(dir.path());
  envA["PATH"] = gateA.searchPath();
  std::map<std::string, std::string> envB = jobEnvironment(dir.path());
  envB["PATH"] = gateB.searchPath();
  const fs::path y = recording(dir / "y" / "talk.wav", 2);
  const fs::path d1 = recording(dir / "d1" / "talk.wav", 3);
  const fs::path d2 = recording(dir / "d2" / "talk.wav", 4);

  BackgroundRun a({y.string(), "--out", out.string()}, envA, dir / "a.txt");
  ASSERT_TRUE(gateA.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "a.txt");
  BackgroundRun b({d1.string(), d2.string(), "--out", out.string()}, envB, dir / "b.txt");
  ASSERT_TRUE(gateB.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "b.txt");
  gateA.open();
  const auto endA = a.waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(endA && endA->status == 0) << readFile(dir / "a.txt");
  gateB.open();
  const auto endB = b.waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(endB && endB->status == 0) << readFile(dir / "b.txt");

  const fs::path first = out / "talk_文字起こし.md";
  EXPECT_EQ(savedDocuments(readFile(dir / "a.txt")), std::vector<fs::path>{first});
  const std::vector<fs::path> ofB = {out / "talk_文字起こし_2.md", out / "talk_文字起こし_3.md"};
  EXPECT_EQ(savedDocuments(readFile(dir / "b.txt")), ofB);
  EXPECT_EQ(lengthLineOf(first), "- 長さ：0:00:02");
  EXPECT_EQ(lengthLineOf(ofB[0]), "- 長さ：0:00:03");
  EXPECT_EQ(lengthLineOf(ofB[1]), "- 長さ：0:00:04");
}

// The batch recipe: three same-named recordings, two runs at a time, one after another into one
// folder. A run that starts after another has finished still never replaces that run's
// document of another recording; the same command again replaces each recording's own.
TEST(Destination, ABatchOfSameNamedInputsKeepsEveryDocument) {
  TempDir dir;
  const fs::path out = dir / "out";
  std::string list;
  std::map<fs::path, std::string> lengthOf;
  for (int i = 1; i <= 3; ++i) {
    const fs::path input = recording(dir / ("d" + std::to_string(i)) / "talk.wav", i + 1);
    list += input.string() + "\n";
    lengthOf[input] = "- 長さ：0:00:0" + std::to_string(i + 1);
  }
  writeFile(dir / "list.txt", list);
  std::map<fs::path, fs::path> documentOf;  // of each input, after the first round
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    BackgroundRun batch("/bin/sh",
                        {"-c", "xargs -P 2 -I{} \"$0\" {} --out \"$1\" < \"$2\"", SORAFUMI_BINARY,
                         out.string(), (dir / "list.txt").string()},
                        jobEnvironment(dir.path()), dir / "batch.txt", false);
    const auto ending = batch.waitFor(std::chrono::seconds(240));
    const std::string console = readFile(dir / "batch.txt");
    ASSERT_TRUE(ending && ending->status == 0) << console;
    EXPECT_EQ(savedDocuments(console).size(), 3u) << console;
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"talk_文字起こし.md", "talk_文字起こし_2.md",
                                                   "talk_文字起こし_3.md"}));
    // Each recording's document holds that recording: the lengths tell them apart.
    std::set<std::string> lengths;
    for (const std::string& name : namesIn(out)) lengths.insert(lengthLineOf(out / name));
    EXPECT_EQ(lengths.size(), 3u);
    // Each run's console names the input in its "▶" line, then its document.
    for (const auto& [input, length] : lengthOf) {
      for (const std::string& name : namesIn(out)) {
        if (lengthLineOf(out / name) != length) continue;
        if (round == 1) documentOf[input] = out / name;
        EXPECT_EQ(out / name, documentOf[input]) << "a rerun replaces each recording's own";
      }
    }
  }
}

// What the folder will not take is found before any work: a document of another user in a
// shared folder with the sticky bit cannot be replaced, so the run takes the next name; a
// folder the user may not write fails at once, with the system's cause.
TEST(Destination, WhatTheFolderWillNotTakeIsFoundBeforeAnyWork) {
  TempDir dir;
  std::string whyNot;
  const std::vector<std::string> otherUser = otherUserLauncher(whyNot);
  if (otherUser.empty()) GTEST_SKIP() << "needs root, to run as another user: " << whyNot;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path input = speechCopy(dir / "in" / "t.wav");
  fs::permissions(input, fs::perms(0644));
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  writeFile(shared / "t_文字起こし.md", "root's transcript\n");
  const fs::path closed = dir / "closed";
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms(0755));

  std::map<std::string, std::string> env = jobEnvironment(dir / "nobody");
  fs::create_directories(dir / "nobody");
  fs::permissions(dir / "nobody", fs::perms(0777));
  const ProgramRun intoShared =
      runSorafumi({input.string(), "--out", shared.string()}, env, otherUser);
  EXPECT_EQ(intoShared.status, 0) << intoShared.out;
  EXPECT_EQ(savedDocuments(intoShared.out), std::vector<fs::path>{shared / "t_文字起こし_2.md"});
  EXPECT_EQ(readFile(shared / "t_文字起こし.md"), "root's transcript\n");

  const ProgramRun intoClosed =
      runSorafumi({input.string(), "--out", closed.string()}, env, otherUser);
  EXPECT_EQ(intoClosed.status, 1);
  ASSERT_EQ(intoClosed.console.size(), 2u) << intoClosed.out;  // "▶", then the cause
  EXPECT_EQ(intoClosed.console[1], "❌ " + input.string() + "：" +
                                       (closed / "t_文字起こし.md").string() +
                                       "：書き込む権限がありません");
}

// A model of the same size that differs only in the middle (a retrained encoder, a damaged file
// replaced) writes other lines: a finished job's text is not reused with it, and the first
// model's text is reused again once it is back.
TEST(Resume, AModelThatDiffersAnywhereIsAnotherModel) {
  TempDir dir;
  const fs::path input = speechCopy(dir / "talk.wav");
  const fs::path model = dir / "model.bin";
  fs::copy_file(fixturePath("test-fast-q8_0.bin"), model);
  std::map<std::string, std::string> env = jobEnvironment(dir.path());
  env["SORAFUMI_MODEL"] = model.string();
  const std::string reused = "  前回文字にした結果を使います（1/1 済み）";
  const auto flipMiddleByte = [&] {
    std::fstream file(model, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(fs::file_size(model) / 2));
    const char byte = static_cast<char>(file.get() ^ 1);
    file.seekp(static_cast<std::streamoff>(fs::file_size(model) / 2));
    file.put(byte);
    ASSERT_TRUE(file.good());
  };
  const struct {
    const char* name;
    std::function<void()> change;
    bool reuse;
  } runs[] = {
      {"the first model", [] {}, false},
      {"the same model again", [] {}, true},
      {"one byte in the middle changed", flipMiddleByte, false},
      {"the byte changed back", flipMiddleByte, true},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    run.change();
    const ProgramRun result = runSorafumi({input.string()}, env);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(std::count(result.console.begin(), result.console.end(), reused), run.reuse ? 1 : 0)
        << result.out;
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
  const auto liveLock = sorafumi::util::FileLock::lock(live / "lock", false);
  const auto downloadLock = sorafumi::util::FileLock::lock(liveDownload, false);

  const ProgramRun run = runSorafumi({}, jobEnvironment(dir.path()));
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
        std::vector<std::string>{input.string(), "--out", out.string()}, jobEnvironment(dir.path()),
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

namespace {

const std::string kOriginNotice =
    "  どの音声から作った文字起こしかを記録できないため、同じ名前の文字起こしがあっても置き換えま"
    "せん（";

constexpr const char* kBusyNotice =
    "  途中経過を残せないため、中断すると最初からになります（同じ内容の音声を、いま別の sorafumi "
    "が文字にしています）";

bool isNotice(const std::string& line) {
  return line.starts_with("  途中経過を残せないため、中断すると最初からになります（");
}

}  // namespace

// Five copies of one recording, each run into the same folder at the same time (all five hold
// their document's name and have tried the journal before any goes on): five documents, one
// journal for the one run that got it, and the others say once that they run without one.
TEST(ManyProcesses, FiveCopiesAtOnceIntoOneFolderGiveFiveDocuments) {
  TempDir dir;
  const fs::path out = dir / "out";
  const GatedConverter gate(dir / "gate");
  std::map<std::string, std::string> env = jobEnvironment(dir.path());
  env["PATH"] = gate.searchPath();
  std::vector<std::unique_ptr<BackgroundRun>> runs;
  for (int i = 1; i <= 5; ++i) {
    const fs::path input = speechCopy(dir / ("d" + std::to_string(i)) / "talk.wav");
    runs.push_back(std::make_unique<BackgroundRun>(
        std::vector<std::string>{input.string(), "--out", out.string()}, env,
        dir / ("console" + std::to_string(i) + ".txt")));
  }
  ASSERT_TRUE(gate.waitForRuns(5, std::chrono::seconds(120)));
  gate.open();

  std::set<std::string> saved;
  int notices = 0;
  for (int i = 1; i <= 5; ++i) {
    const auto ending = runs[static_cast<size_t>(i - 1)]->waitFor(std::chrono::seconds(120));
    const std::string console = readFile(dir / ("console" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(ending) << console;
    EXPECT_EQ(ending->status, 0) << console;
    for (const std::string& line : linesOf(console)) {
      if (isNotice(line)) {
        EXPECT_EQ(line, kBusyNotice);
        ++notices;
      }
      if (line.starts_with("✅ 保存しました：")) saved.insert(line.substr(0, line.find("（")));
    }
  }
  EXPECT_EQ(notices, 4);
  const std::set<std::string> documents = {"talk_文字起こし.md", "talk_文字起こし_2.md",
                                           "talk_文字起こし_3.md", "talk_文字起こし_4.md",
                                           "talk_文字起こし_5.md"};
  EXPECT_EQ(namesIn(out), documents);
  EXPECT_EQ(saved.size(), 5u) << "each completion line names its own document";
  EXPECT_EQ(namesIn(dir / "state" / "sorafumi" / "jobs").size(), 1u);
}

// A signal the caller set to be ignored stays ignored: a job started with nohup goes on when
// the terminal closes, and one a script started in the background goes on at Ctrl-C.
TEST(IgnoredSignals, StayIgnoredAndTheJobFinishes) {
  const struct {
    const char* name;
    std::string launcher;
    std::vector<std::string> launcherArgs;
    int signal;
  } cases[] = {
      {"nohup", "/usr/bin/nohup", {SORAFUMI_BINARY}, SIGHUP},
      {"ignored by the script",
       "/bin/sh",
       {"-c", "trap '' INT; exec \"$0\" \"$@\"", SORAFUMI_BINARY},
       SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const GatedConverter gate(dir / "gate");
    std::map<std::string, std::string> env = jobEnvironment(dir.path());
    env["PATH"] = gate.searchPath();
    const fs::path input = speechCopy(dir / "talk.wav");
    std::vector<std::string> args = c.launcherArgs;
    args.insert(args.end(), {input.string(), "--out", (dir / "out").string()});
    BackgroundRun job(c.launcher, args, env, dir / "console.txt", false);
    ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "console.txt");
    job.signal(c.signal);
    gate.open();
    const auto ending = job.waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->signal, 0) << readFile(dir / "console.txt");
    EXPECT_EQ(ending->status, 0) << readFile(dir / "console.txt");
    EXPECT_TRUE(fs::exists(dir / "out" / "talk_文字起こし.md"));
  }
}

// Where journals cannot be kept, for any cause, the input is still transcribed, and the run
// says once why an interruption would now mean starting again.
TEST(JournalUnusable, TheInputIsTranscribedWithOneNotice) {
  TempDir dir;
  std::string whyNot;
  const std::vector<std::string> otherUser = otherUserLauncher(whyNot);
  const TmpfsMount fullDisk(dir / "full", "64k");
  if (fullDisk.mounted()) fullDisk.fillUp();
  writeFile(dir / "a-file", "");
  fs::create_directories(dir / "closed");
  fs::permissions(dir / "closed", fs::perms(0555));

  const std::string notice = "  途中経過を残せないため、中断すると最初からになります（";
  const struct {
    const char* name;
    fs::path state;
    bool asOtherUser;
    std::string cause;  // how the notice's cause begins
    bool possible;
  } cases[] = {
      {"a file where the folder would be", dir / "a-file", false,
       "置き場所がフォルダではありません：", true},
      {"a full disk", dir / "full", false, "置き場所に空きがありません：", fullDisk.mounted()},
      {"a folder that may not be written", dir / "closed", ::geteuid() == 0,
       "置き場所に書き込めません：", whyNot.empty()},
  };
  // The other user must reach the input, the output folder and its own home.
  fs::permissions(dir.path(), fs::perms(0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.possible) {
      std::cout << "skipped: " << c.name << " cannot be arranged here\n";
      continue;
    }
    const fs::path place = dir / c.name;
    fs::create_directories(place);
    fs::permissions(place, fs::perms(0777));
    const fs::path input = speechCopy(place / "talk.wav");
    fs::permissions(input, fs::perms(0644));
    std::map<std::string, std::string> env = jobEnvironment(place);
    env["XDG_STATE_HOME"] = c.state.string();
    const ProgramRun run =
        runSorafumi({input.string()}, env, c.asOtherUser ? otherUser : std::vector<std::string>{});
    EXPECT_EQ(run.status, 0) << run.out;
    // The records of which input made each document live there too, and say so as well.
    ASSERT_EQ(run.console.size(), 6u) << run.out;
    EXPECT_TRUE(run.console[1].starts_with(kOriginNotice + c.cause)) << run.console[1];
    EXPECT_TRUE(run.console[2].starts_with(notice + c.cause)) << run.console[2];
    EXPECT_EQ(std::count_if(run.console.begin(), run.console.end(), isNotice), 1);
    EXPECT_TRUE(run.console[5].starts_with(savedLine(place / "talk_文字起こし.md")));
    // Nothing is left where nothing could be written: no empty journal.
    EXPECT_EQ(namesIn(c.state / "sorafumi" / "jobs"), std::set<std::string>{});
  }
}

// Control characters in names (a line feed, an escape sequence) are shown escaped on every line
// that names an input or a document, so that each stays one line and nothing steers the
// terminal; a message of several lines still comes out line by line. Bytes that are not UTF-8
// are shown as U+FFFD, as the document's heading shows them.
TEST(Console, NamesWithControlCharactersStayOnTheirLine) {
  TempDir dir;
  const fs::path talk = speechCopy(dir / "in" / "a\nb\x1b[31m\xff.wav");
  const fs::path notes = dir / "in" / "notes\r.mp4";
  writeFile(notes, "not media\n");
  const fs::path missing = dir / "in" / "x\ty.wav";
  const fs::path out = dir / "out";

  const ProgramRun run =
      runSorafumi({"--out", out.string(), talk.string(), notes.string(), missing.string()},
                  jobEnvironment(dir.path()));

  const std::string in = (dir / "in").string();
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.console.size(), 7u) << run.out;
  // A file that is not there is said before the work on the others begins.
  EXPECT_EQ(run.console[0], "❌ 見つかりません：" + in + "/x\\ty.wav");
  EXPECT_EQ(run.console[1], "▶ a\\nb\\x1b[31m\uFFFD.wav：音声を読み込んでいます");
  EXPECT_TRUE(
      run.console[4].starts_with(savedLine(out.string() + "/a\\nb\\x1b[31m\uFFFD_文字起こし.md")))
      << run.console[4];
  EXPECT_EQ(run.console[5], "▶ notes\\r.mp4：音声を読み込んでいます");
  EXPECT_EQ(run.console[6], "❌ " + in +
                                "/notes\\r.mp4：音声を取り出せませんでした（この形式は読めないよう"
                                "です。m4a や mp4 で書き出し直してください）");
  EXPECT_EQ(namesIn(out), std::set<std::string>{"a\nb\x1b[31m\xff_文字起こし.md"});
  EXPECT_TRUE(readFile(out / "a\nb\x1b[31m\xff_文字起こし.md")
                  .starts_with("# a b [31m\uFFFD 文字起こし\n"));
}

// The documents of one folder are the same, however the folder or the input is reached: a
// linked output folder shows the real folder's documents, and an input through a linked folder
// is the same input.
TEST(Destination, AFolderOrInputReachedThroughALinkIsTheSame) {
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path linked = dir / "linked-out";
  fs::create_directories(out);
  fs::create_directory_symlink(out, linked);
  const fs::path a = recording(dir / "dA" / "rec.wav", 2);
  const fs::path b = recording(dir / "dB" / "rec.wav", 3);
  fs::create_directory_symlink(dir / "dA", dir / "linked-dA");
  const struct {
    const char* name;
    fs::path input;
    fs::path outDir;
    fs::path saved;
  } runs[] = {
      {"A into the folder", a, out, out / "rec_文字起こし.md"},
      {"B through the link: A's document stays", b, linked, linked / "rec_文字起こし_2.md"},
      {"A again through the link: its own is replaced", a, linked, linked / "rec_文字起こし.md"},
      {"A through a linked folder of its own", dir / "linked-dA" / "rec.wav", out,
       out / "rec_文字起こし.md"},
      {"B again: its own is replaced", b, out, out / "rec_文字起こし_2.md"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const ProgramRun result =
        runSorafumi({run.input.string(), "--out", run.outDir.string()}, jobEnvironment(dir.path()));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(savedDocuments(result.out), std::vector<fs::path>{run.saved}) << result.out;
  }
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"rec_文字起こし.md", "rec_文字起こし_2.md"}));
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし.md"), "- 長さ：0:00:02");
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし_2.md"), "- 長さ：0:00:03");
}

// On a disk that takes "Rec" and "rec" for one name (exFAT, as on a USB stick), two runs at once
// never take one name for two documents, and a later run knows both documents.
TEST(Destination, NamesThatDifferInCaseAloneAreOneOnACaseInsensitiveDisk) {
  TempDir dir;
  const ExfatMount stick(dir / "stick", dir / "stick.img");
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT disk here: " << stick.whyNot();
  const fs::path out = dir / "stick";
  const GatedConverter gate(dir / "gate");
  std::map<std::string, std::string> env = jobEnvironment(dir.path());
  env["PATH"] = gate.searchPath();
  const fs::path a = recording(dir / "d1" / "Rec.wav", 2);
  const fs::path b = recording(dir / "d2" / "rec.wav", 3);
  // Both hold their names, the first one first, before either converts.
  BackgroundRun first({a.string(), "--out", out.string()}, env, dir / "a.txt");
  ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "a.txt");
  BackgroundRun second({b.string(), "--out", out.string()}, env, dir / "b.txt");
  ASSERT_TRUE(gate.waitForRuns(2, std::chrono::seconds(60))) << readFile(dir / "b.txt");
  gate.open();
  for (const auto& [run, console] :
       {std::pair{&first, dir / "a.txt"}, std::pair{&second, dir / "b.txt"}}) {
    const auto ending = run->waitFor(std::chrono::seconds(120));
    ASSERT_TRUE(ending && ending->status == 0) << readFile(console);
  }

  EXPECT_EQ(savedDocuments(readFile(dir / "a.txt")),
            std::vector<fs::path>{out / "Rec_文字起こし.md"});
  EXPECT_EQ(savedDocuments(readFile(dir / "b.txt")),
            std::vector<fs::path>{out / "rec_文字起こし_2.md"});

  const fs::path c = recording(dir / "d3" / "REC.wav", 4);
  const ProgramRun third =
      runSorafumi({c.string(), "--out", out.string()}, jobEnvironment(dir.path()));
  EXPECT_EQ(savedDocuments(third.out), std::vector<fs::path>{out / "REC_文字起こし_3.md"})
      << third.out;
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Rec_文字起こし.md", "rec_文字起こし_2.md",
                                                 "REC_文字起こし_3.md"}));
  EXPECT_EQ(lengthLineOf(out / "Rec_文字起こし.md"), "- 長さ：0:00:02");
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし_2.md"), "- 長さ：0:00:03");
  EXPECT_EQ(lengthLineOf(out / "REC_文字起こし_3.md"), "- 長さ：0:00:04");
}

// Where the records of which input made each document cannot be read or written, no document
// is known: a document there is never replaced, and each run says why, once.
TEST(Destination, WithoutTheRecordsOfOriginsNoDocumentIsReplaced) {
  TempDir dir;
  const TmpfsMount fullDisk(dir / "full", "64k");
  if (fullDisk.mounted()) fullDisk.fillUp();
  fs::create_directories(dir / "a-file" / "sorafumi");
  writeFile(dir / "a-file" / "sorafumi" / "documents", "");
  const struct {
    const char* name;
    fs::path state;
    std::string cause;  // how the notice's cause begins
    bool possible;
  } cases[] = {
      {"a file where the records' folder would be", dir / "a-file",
       "置き場所がフォルダではありません：", true},
      {"a full disk", dir / "full", "置き場所に空きがありません：", fullDisk.mounted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.possible) {
      std::cout << "skipped: " << c.name << " cannot be arranged here\n";
      continue;
    }
    const fs::path place = dir / c.name;
    std::map<std::string, std::string> env = jobEnvironment(place);
    env["XDG_STATE_HOME"] = c.state.string();
    const fs::path a = recording(place / "dA" / "rec.wav", 2);
    const fs::path b = recording(place / "dB" / "rec.wav", 3);
    const fs::path out = place / "out";
    for (const auto& [input, saved] :
         {std::pair{a, out / "rec_文字起こし.md"}, std::pair{b, out / "rec_文字起こし_2.md"}}) {
      const ProgramRun run = runSorafumi({input.string(), "--out", out.string()}, env);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(savedDocuments(run.out), std::vector<fs::path>{saved}) << run.out;
      const auto notices =
          std::count_if(run.console.begin(), run.console.end(),
                        [](const std::string& line) { return line.starts_with(kOriginNotice); });
      EXPECT_EQ(notices, 1) << run.out;
      EXPECT_NE(run.out.find(kOriginNotice + c.cause), std::string::npos) << run.out;
    }
    EXPECT_EQ(lengthLineOf(out / "rec_文字起こし.md"), "- 長さ：0:00:02");
  }
}

// A document is known for what it is from the moment it is in place: a run that finds it
// there, the instant its maker gives the name up, does not take it for an unknown document
// and replace it, and its maker, run again, replaces its own and nothing else.
TEST(Destination, ADocumentIsKnownFromTheMomentItIsInPlace) {
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path a = recording(dir / "dA" / "rec.wav", 2);
  const fs::path b = recording(dir / "dB" / "rec.wav", 3);
  const ReleaseGate gate(dir / "release");
  BackgroundRun first({a.string(), "--out", out.string()},
                      gate.environment(jobEnvironment(dir.path())), dir / "a.txt");
  ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "a.txt");
  ASSERT_EQ(lengthLineOf(out / "rec_文字起こし.md"), "- 長さ：0:00:02");

  const ProgramRun second =
      runSorafumi({b.string(), "--out", out.string()}, jobEnvironment(dir.path()));
  EXPECT_EQ(savedDocuments(second.out), std::vector<fs::path>{out / "rec_文字起こし_2.md"})
      << second.out;
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし.md"), "- 長さ：0:00:02");
  gate.open();
  const auto ending = first.waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(ending && ending->status == 0) << readFile(dir / "a.txt");

  const ProgramRun again =
      runSorafumi({a.string(), "--out", out.string()}, jobEnvironment(dir.path()));
  EXPECT_EQ(savedDocuments(again.out), std::vector<fs::path>{out / "rec_文字起こし.md"})
      << again.out;
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし_2.md"), "- 長さ：0:00:03");
}

// Copies of one recording make the same document: the second copy's goes to "_2", and each
// keeps its own name from then on, re-recorded or not, though the records of both name the
// same bytes.
TEST(Destination, CopiesOfOneRecordingEachKeepTheirOwnName) {
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path a = recording(dir / "dA" / "rec.wav", 2);
  const fs::path b = recording(dir / "dB" / "rec.wav", 2);
  ASSERT_EQ(readFile(a), readFile(b));
  const struct {
    const char* name;
    fs::path input;
    double seconds;  // re-recorded with this length first; 0: as it is
    fs::path saved;
  } runs[] = {
      {"A", a, 0, out / "rec_文字起こし.md"},
      {"B, the same bytes", b, 0, out / "rec_文字起こし_2.md"},
      {"B re-recorded", b, 3, out / "rec_文字起こし_2.md"},
      {"A re-recorded", a, 4, out / "rec_文字起こし.md"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    if (run.seconds > 0) recording(run.input, run.seconds);
    const ProgramRun result =
        runSorafumi({run.input.string(), "--out", out.string()}, jobEnvironment(dir.path()));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(savedDocuments(result.out), std::vector<fs::path>{run.saved}) << result.out;
  }
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"rec_文字起こし.md", "rec_文字起こし_2.md"}));
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし.md"), "- 長さ：0:00:04");
  EXPECT_EQ(lengthLineOf(out / "rec_文字起こし_2.md"), "- 長さ：0:00:03");
}

// A document its owner made read-only is kept as it is, mode included, by every run; it is
// still known as the document of its input, whatever its mode and times.
TEST(Destination, AReadOnlyDocumentIsKeptAsItIs) {
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path a = recording(dir / "dA" / "rec.wav", 2);
  const fs::path b = recording(dir / "dB" / "rec.wav", 3);
  const fs::path document = out / "rec_文字起こし.md";
  ASSERT_EQ(runSorafumi({a.string(), "--out", out.string()}, jobEnvironment(dir.path())).status, 0);
  const std::string text = readFile(document);
  fs::permissions(document, fs::perms(0444));
  fs::last_write_time(document, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const struct {
    const char* name;
    fs::path input;
    fs::path saved;
  } runs[] = {
      {"another input", b, out / "rec_文字起こし_2.md"},
      {"its own input", a, out / "rec_文字起こし_3.md"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const ProgramRun result =
        runSorafumi({run.input.string(), "--out", out.string()}, jobEnvironment(dir.path()));
    EXPECT_EQ(savedDocuments(result.out), std::vector<fs::path>{run.saved}) << result.out;
  }
  EXPECT_EQ(readFile(document), text);
  EXPECT_EQ(fs::status(document).permissions() & fs::perms::all, fs::perms(0444));
}

// On exFAT a model rewritten in place can keep its size, its file and every time it has (times
// in whole seconds, the status change time equal to the modification time, set back by touch
// -d). Its digest is then remembered only where the times prove the file unchanged since: a
// model modified within the file system's time resolution of being read (here a time not yet
// past stands for the same second) is read again, and the old model's text is not reused.
TEST(Resume, AModelRewrittenWithinItsTimeStepIsReadAgain) {
  TempDir dir;
  const ExfatMount stick(dir / "stick", dir / "stick.img", 64);
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT disk here: " << stick.whyNot();
  const fs::path input = speechCopy(dir / "talk.wav");
  const fs::path model = dir / "stick" / "model.bin";
  fs::copy_file(fixturePath("test-fast-q8_0.bin"), model);
  // Both times at once: exfat-fuse takes a new modification time only with the access time.
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
      (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
  const timespec times[2] = {{static_cast<time_t>(stamp.count()), 0},
                             {static_cast<time_t>(stamp.count()), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), times, 0), 0);
  std::map<std::string, std::string> env = jobEnvironment(dir.path());
  env["SORAFUMI_MODEL"] = model.string();
  const std::string reused = "  前回文字にした結果を使います（1/1 済み）";
  const auto reuses = [&] {
    const ProgramRun result = runSorafumi({input.string()}, env);
    EXPECT_EQ(result.status, 0) << result.out;
    return std::count(result.console.begin(), result.console.end(), reused);
  };
  EXPECT_EQ(reuses(), 0);

  const auto before = sorafumi::util::identityOf(model);
  {
    std::fstream file(model, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(fs::file_size(model) / 2));
    const char byte = static_cast<char>(file.get() ^ 1);
    file.seekp(static_cast<std::streamoff>(fs::file_size(model) / 2));
    file.put(byte);
    ASSERT_TRUE(file.good());
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, model.c_str(), times, 0), 0);
  ASSERT_EQ(sorafumi::util::identityOf(model), before) << "the rewrite is visible in the times";
  EXPECT_EQ(reuses(), 0) << "the old model's text was reused";
  EXPECT_EQ(reuses(), 1) << "the same model again";
}

// What other users can leave in shared places (a sticky temporary folder, a shared output
// folder) or anyone in the state folder never stops a run or sends a document elsewhere: named
// pipes where the program's files would be are neither waited on nor read, and a link at a
// document's name is neither replaced nor followed. Bounded waits only guard against a hang.
TEST(Planted, PipesAndLinksNeitherStopNorRedirectARun) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path tmp = dir / "tmp";
  const fs::path out = dir / "out";
  const fs::path state = dir / "state" / "sorafumi";
  for (const fs::path& shared : {tmp, out}) {
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
  }
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto plantPipe = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    }
    fs::last_write_time(path, old);
  };
  // A work folder whose lock is a pipe, old enough to be judged abandoned.
  const fs::path workFolder = tmp / "sorafumi-0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  plantPipe(workFolder / "lock");
  fs::last_write_time(workFolder, old);
  plantPipe(out / ".sorafumi-abcdefghijkl.tmp");
  // The claim of the second name, as runs name it.
  plantPipe(out / (".sorafumi-" +
                   sorafumi::util::sha256OfBytes("talk_文字起こし_2.md").substr(0, 16) + ".claim"));
  plantPipe(state / "digests" / "0123456789abcdef0123456789abcdef.fact");
  plantPipe(state / "documents" / "0123456789abcdef0123456789abcdef.origin");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "talk_文字起こし.md");

  std::map<std::string, std::string> env = jobEnvironment(dir.path());
  const fs::path input = speechCopy(dir / "in" / "talk.wav");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string last;  // how the console's last line begins
  } runs[] = {
      {"the version", {"--version"}, "sorafumi "},
      {"a job into the shared folder",
       {input.string(), "--out", out.string()},
       savedLine(out / "talk_文字起こし_3.md")},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    BackgroundRun started(run.args, env, dir / "console.txt");
    const auto ending = started.waitFor(std::chrono::seconds(120));
    const std::string console = readFile(dir / "console.txt");
    ASSERT_TRUE(ending) << "still running: " << console;
    EXPECT_EQ(ending->status, 0) << console;
    ASSERT_FALSE(linesOf(console).empty());
    EXPECT_TRUE(linesOf(console).back().starts_with(run.last)) << console;
  }
  EXPECT_EQ(fs::read_symlink(out / "talk_文字起こし.md"), dir / "elsewhere");
  EXPECT_EQ(namesIn(dir / "elsewhere"), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(fs::symlink_status(workFolder / "lock")));
}

namespace {

// Runs the program in `folder`, as a person who typed relative paths there.
ProgramRun runIn(const fs::path& folder, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  ProgramRun run = runSorafumi(args, env);
  fs::current_path(saved);
  return run;
}

}  // namespace

// Made on one machine with --stage, placed on another with --place: the document comes back
// whole, under the name a run on the second machine chooses there, and placing it needs
// neither a model nor a download (a proxy that answers nothing would stop one).
TEST(Staging, ADocumentMadeElsewhereIsPlacedWithoutAModel) {
  TempDir dir;
  const fs::path worker = dir / "worker";
  const fs::path lab = dir / "lab";
  speechCopy(worker / "dA" / "talk.wav");
  speechCopy(lab / "dA" / "talk.wav");
  speechCopy(lab / "dA" / "talk.mp3");
  ASSERT_EQ(runIn(lab, {"dA/talk.mp3"}, jobEnvironment(lab)).status, 0);
  const std::string earlier = readFile(lab / "dA" / "talk_文字起こし.md");

  const ProgramRun staged =
      runIn(worker, {"--stage", "returned", "dA/talk.wav"}, jobEnvironment(worker));
  EXPECT_EQ(staged.status, 0) << staged.out;
  ASSERT_FALSE(staged.console.empty());
  EXPECT_TRUE(staged.console.back().starts_with("✅ 文字にしました：dA/talk.wav（0行・"))
      << staged.out;
  const fs::path made = worker / "returned" / "dA" / "talk.wav" / "talk_文字起こし.md";
  const std::string document = readFile(made);
  ASSERT_FALSE(document.empty());
  fs::copy(worker / "returned", lab / "returned", fs::copy_options::recursive);

  std::map<std::string, std::string> env = jobEnvironment(lab);
  env.erase("SORAFUMI_MODEL");
  env.erase("SORAFUMI_VAD_MODEL");
  env["https_proxy"] = env["HTTPS_PROXY"] = "http://127.0.0.1:1";
  const ProgramRun placed = runIn(lab, {"--place", "returned"}, env);
  EXPECT_EQ(placed.status, 0) << placed.out;
  const fs::path second = lab / "dA" / "talk_文字起こし_2.md";
  EXPECT_EQ(placed.out, "✅ 保存しました：" + second.string() + "\n");
  EXPECT_EQ(readFile(second), document);
  EXPECT_EQ(readFile(lab / "dA" / "talk_文字起こし.md"), earlier);
  EXPECT_TRUE(namesIn(lab / "returned").empty());
  EXPECT_FALSE(fs::exists(lab / "data" / "sorafumi" / "models"));
}

namespace {

// Starts the program in `folder` in the background, as a person who typed relative paths there.
std::unique_ptr<BackgroundRun> startIn(const fs::path& folder, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       const fs::path& console) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  auto run = std::make_unique<BackgroundRun>(args, env, console);
  fs::current_path(saved);
  return run;
}

// What "--stage" leaves for `input` in the staging folder `stage`: its document, made from
// `source` (for a link, the audio saved beside it), with one transcript line.
fs::path stageDocument(const fs::path& stage, const std::string& input, const fs::path& source,
                       const std::optional<std::string>& link = std::nullopt) {
  const fs::path document = stage / input / (source.stem().string() + "_文字起こし.md");
  fs::create_directories(document.parent_path());
  writeFile(document,
            sorafumi::document::documentText(source, link, 2, "", {"[0:00:00] 返ってきた"}));
  return document;
}

std::string placedLine(const fs::path& document) {
  return "✅ 保存しました：" + document.string();
}

}  // namespace

// A returned folder made by hand is not trusted: a name that a run here would take to a home
// folder, a link, a named pipe or a folder where a document would be, a document that is too
// large or is not the program's text, each is refused on one line of its own and stays where
// it is; the one true document is placed, and nothing else is written anywhere.
TEST(Staging, WhatStageNeverWritesIsRefusedOnALineEach) {
  TempDir dir;
  const fs::path lab = dir / "lab";
  const fs::path stage = lab / "returned";
  const fs::path home = lab / "home";
  writeFile((fs::create_directories(home / "notes"), home / "notes" / "meeting.wav"), "sound");
  writeFile(home / "notes" / "meeting_文字起こし.md", "edited by hand");
  for (const char* name : {"l", "p", "f", "big", "nul", "bytes", "text", "ok"}) {
    writeFile((fs::create_directories(lab / "dA"), lab / "dA" / (std::string(name) + ".wav")), "x");
  }
  fs::create_directories(dir / "elsewhere");
  const std::string notMine = "--stage が書いたものではないため置きません（";
  const std::string link = notMine + "シンボリックリンク）";
  const std::string notText =
      "返ってきた文字起こしが UTF-8 のテキストではありません（NUL か、UTF-8 "
      "として読めないバイトがあります）";
  // Each case stages what it names and gives the line that refuses it.
  const struct {
    const char* name;
    std::function<fs::path()> make;  // stages the case; where it is
    std::string why;                 // empty: placed
  } cases[] = {
      {"~", [&] { return stageDocument(stage, "~/notes/meeting.wav", "meeting.wav"); },
       notMine + "/ や ~ で始まる名前、. や .. を含む名前）"},
      {"~root", [&] { return stageDocument(stage, "~root/.profile", ".profile"); },
       notMine + "/ や ~ で始まる名前、. や .. を含む名前）"},
      {"a link to an absolute path",
       [&] {
         stageDocument(dir / "elsewhere", "x.wav", "x.wav");
         fs::create_directory_symlink(dir / "elsewhere", stage / "abs");
         return stage / "abs";
       },
       link},
      {"a link to ..",
       [&] {
         fs::create_directory_symlink("..", stage / "up");
         return stage / "up";
       },
       link},
      {"a link to a document",
       [&] {
         const fs::path document = stageDocument(dir / "elsewhere", "l.wav", "l.wav");
         fs::create_directories(stage / "dA" / "l.wav");
         fs::create_symlink(document, stage / "dA" / "l.wav" / "l_文字起こし.md");
         return stage / "dA" / "l.wav" / "l_文字起こし.md";
       },
       link},
      {"a named pipe",
       [&] {
         fs::create_directories(stage / "dA" / "p.wav");
         const fs::path pipe = stage / "dA" / "p.wav" / "p_文字起こし.md";
         EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
         return pipe;
       },
       notMine + "名前付きパイプなど、ファイルでもフォルダでもないもの）"},
      {"a folder",
       [&] {
         fs::create_directories(stage / "dA" / "f.wav" / "f_文字起こし.md");
         return stage / "dA" / "f.wav" / "f_文字起こし.md";
       },
       notMine + "フォルダ）"},
      {"oversized",
       [&] {
         const fs::path document = stageDocument(stage, "dA/big.wav", "big.wav");
         fs::resize_file(document, (64 << 20) + 1);
         return document;
       },
       "返ってきた文字起こしが大きすぎます（64 MiB まで）"},
      {"NUL bytes",
       [&] {
         const fs::path document = stageDocument(stage, "dA/nul.wav", "nul.wav");
         writeFile(document, readFile(document) + std::string(3, '\0') + "\n");
         return document;
       },
       notText},
      {"bytes that are not UTF-8",
       [&] {
         const fs::path document = stageDocument(stage, "dA/bytes.wav", "bytes.wav");
         writeFile(document, readFile(document) + "\xff\xfe\n");
         return document;
       },
       notText},
      {"not a document",
       [&] {
         const fs::path document = stageDocument(stage, "dA/text.wav", "text.wav");
         writeFile(document, "# text 文字起こし\n\nsomething else\n");
         return document;
       },
       "返ってきた文字起こしが、このプログラムの書く文字起こしの形（見出しと長さの行）では"
       "ありません"},
      {"a true document", [&] { return stageDocument(stage, "dA/ok.wav", "ok.wav"); }, ""},
  };
  std::vector<std::pair<fs::path, std::string>> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path staged = c.make();
    expected.emplace_back(staged, c.why.empty() ? placedLine(lab / "dA" / "ok_文字起こし.md")
                                                : "❌ " + staged.string() + "：" + c.why);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> lines;
  for (const auto& [staged, line] : expected) lines.push_back(line);

  const ProgramRun run = runIn(lab, {"--place", "returned"}, jobEnvironment(lab));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, lines) << run.out;
  EXPECT_EQ(readFile(home / "notes" / "meeting_文字起こし.md"), "edited by hand");
  EXPECT_EQ(namesIn(home / "notes"),
            (std::set<std::string>{"meeting.wav", "meeting_文字起こし.md"}));
  EXPECT_EQ(namesIn(dir / "elsewhere" / "x.wav"), std::set<std::string>{"x_文字起こし.md"});
  for (const std::string& name : namesIn(lab / "dA")) {
    EXPECT_TRUE(name.ends_with(".wav") || name == "ok_文字起こし.md") << name;
  }
  for (const auto& [staged, line] : expected) {
    EXPECT_EQ(fs::exists(fs::symlink_status(staged)), line.starts_with("❌")) << staged;
  }
}

// Two runs that place one returned folder at once place each document once, under its own
// name: a document that one run is placing is left to it, and the other goes on with the rest.
TEST(Staging, TwoRunsAtOncePlaceEachDocumentOnce) {
  TempDir dir;
  const fs::path lab = dir / "lab";
  for (const char* name : {"one", "two"}) {
    writeFile((fs::create_directories(lab / "dA"), lab / "dA" / (std::string(name) + ".wav")), "x");
    stageDocument(lab / "returned", std::string("dA/") + name + ".wav", name + std::string(".wav"));
  }
  // The first run holds the first document at the moment it would put it in place.
  const PlaceGate gate(dir / "gate");
  const std::unique_ptr<BackgroundRun> first = startIn(
      lab, {"--place", "returned"}, gate.environment(jobEnvironment(lab)), dir / "first.txt");
  ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "first.txt");
  const ProgramRun second = runIn(lab, {"--place", "returned"}, jobEnvironment(lab));
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, placedLine(lab / "dA" / "two_文字起こし.md") + "\n");
  gate.open();
  const auto ending = first->waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(ending && ending->status == 0) << readFile(dir / "first.txt");
  EXPECT_EQ(readFile(dir / "first.txt"), placedLine(lab / "dA" / "one_文字起こし.md") + "\n");
  EXPECT_EQ(namesIn(lab / "dA"), (std::set<std::string>{"one.wav", "two.wav", "one_文字起こし.md",
                                                        "two_文字起こし.md"}));
  EXPECT_TRUE(namesIn(lab / "returned").empty());
}

// A returned tree deeper than the system's path limit cannot be walked whole: what lies beyond
// gets its line, and the run fails, while the rest is placed.
TEST(Staging, ATreeThatCannotBeWalkedWholeIsSaid) {
  TempDir dir;
  const fs::path lab = dir / "lab";
  writeFile((fs::create_directories(lab / "dA"), lab / "dA" / "ok.wav"), "x");
  stageDocument(lab / "returned", "dA/ok.wav", "ok.wav");
  // Made a folder at a time, each from the one above, as no path to the deepest can be named.
  const std::string name(200, 'd');
  int folder = ::open((lab / "returned").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::path deep = lab / "returned";
  for (int level = 0; level < 24; ++level) {
    ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
    const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    ASSERT_GE(below, 0);
    folder = below;
    deep /= name;
  }
  ::close(folder);

  const ProgramRun run = runIn(lab, {"--place", "returned"}, jobEnvironment(lab));
  EXPECT_EQ(run.status, 1) << run.out;
  ASSERT_EQ(run.console.size(), 2u) << run.out;
  EXPECT_EQ(run.console[0], placedLine(lab / "dA" / "ok_文字起こし.md"));
  EXPECT_TRUE(run.console[1].starts_with("❌ " + (lab / "returned").string() + "/" + name))
      << run.console[1];
  EXPECT_TRUE(run.console[1].ends_with("：たどれないため置きません（名前が長すぎます）"))
      << run.console[1];
}

// Someone who can write into the returned folder swaps a link to another folder in for a staged
// folder while a run places its document: what the run removes is what it read, in the folder
// it read it from, and nothing of the folder the link leads to.
TEST(Staging, AFolderSwappedForALinkWhilePlacingLeadsNowhere) {
  TempDir dir;
  const fs::path lab = dir / "lab";
  writeFile((fs::create_directories(lab / "dA"), lab / "dA" / "a.wav"), "x");
  writeFile((fs::create_directories(lab / "victim"), lab / "victim" / "a_文字起こし.md"), "mine");
  const fs::path staged = stageDocument(lab / "returned", "dA/a.wav", "a.wav");
  const std::string document = readFile(staged);
  const PlaceGate gate(dir / "gate");
  const std::unique_ptr<BackgroundRun> run =
      startIn(lab, {"--place", "returned"}, gate.environment(jobEnvironment(lab)), dir / "run.txt");
  ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "run.txt");
  fs::rename(lab / "returned" / "dA" / "a.wav", lab / "returned" / "moved");
  fs::create_directory_symlink(lab / "victim", lab / "returned" / "dA" / "a.wav");
  gate.open();
  const auto ending = run->waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(ending && ending->status == 0) << readFile(dir / "run.txt");
  EXPECT_EQ(readFile(dir / "run.txt"), placedLine(lab / "dA" / "a_文字起こし.md") + "\n");
  EXPECT_EQ(readFile(lab / "dA" / "a_文字起こし.md"), document);
  EXPECT_EQ(namesIn(lab / "victim"), std::set<std::string>{"a_文字起こし.md"});
  EXPECT_EQ(readFile(lab / "victim" / "a_文字起こし.md"), "mine");
  // The claim on the staged document was made by its path, and left where that led.
  for (const std::string& name : namesIn(lab / "returned" / "moved"))
    EXPECT_TRUE(name.ends_with(".claim")) << "placed, not removed: " << name;
}

// A run stopped after a link's audio is in place and before its document leaves the document
// staged, with the audio: the next run places the document, says so, and clears what came back.
TEST(Staging, ARunStoppedBetweenTheAudioAndTheDocumentIsFinishedByTheNext) {
  TempDir dir;
  const fs::path lab = dir / "lab";
  const std::string link = "https://example.com/watch?v=x1";
  const fs::path folder = lab / "returned" / "https:" / "example.com" / "watch?v=x1";
  const fs::path staged = stageDocument(lab / "returned", "https:/example.com/watch?v=x1",
                                        folder / "Talk [x1].m4a", link);
  const std::string document = readFile(staged);
  writeFile(folder / "Talk [x1].m4a", "sound");
  const fs::path out = lab / "out";
  const PlaceGate gate(dir / "gate");
  {
    const std::unique_ptr<BackgroundRun> stopped =
        startIn(lab, {"--place", "returned", "--out", "out"}, gate.environment(jobEnvironment(lab)),
                dir / "stopped.txt");
    ASSERT_TRUE(gate.waitForRuns(1, std::chrono::seconds(60))) << readFile(dir / "stopped.txt");
    EXPECT_EQ(readFile(out / "Talk [x1].m4a"), "sound");
    stopped->signal(SIGKILL);
    const auto ending = stopped->waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(ending && ending->signal == SIGKILL);
  }
  EXPECT_FALSE(fs::exists(out / "Talk [x1]_文字起こし.md"));
  EXPECT_EQ(readFile(staged), document);

  const ProgramRun next = runIn(lab, {"--place", "returned", "--out", "out"}, jobEnvironment(lab));
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(next.out, placedLine(out / "Talk [x1]_文字起こし.md") + "\n");
  EXPECT_EQ(readFile(out / "Talk [x1]_文字起こし.md"), document);
  EXPECT_EQ(readFile(out / "Talk [x1].m4a"), "sound");
  EXPECT_TRUE(namesIn(lab / "returned").empty());
}
