#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/failure.h"
#include "common/say.h"
#include "support/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace sorafumi::app;
using sorafumi::Failure;

namespace {

// Stand-ins for the operations the driver calls, recording each call in order.
struct Recorder {
  std::vector<std::string> calls;
  // The documents this run had written when each job began.
  std::vector<std::set<fs::path>> taken;
  std::string version = "2025.01.02\n";
  std::function<void()> onPrepare = [] {};
  std::function<void(const fs::path&)> onProcess = [](const fs::path&) {};
  // What came back into a staging folder, as the stand-in lists it.
  std::vector<sorafumi::document::StagedDocument> staged;
  std::function<void(const sorafumi::document::Placement&)> onPlace = [](const auto&) {};
  // The names of local inputs the stand-in finds unfit to be inputs.
  std::set<std::string> unreadable;

  Operations ops() {
    Operations o;
    o.prepareJapanese =
        [this](const std::optional<std::string>& model) -> sorafumi::job::ChunkRecogniser {
      calls.push_back(model ? "prepare " + *model : "prepare");
      onPrepare();
      return sorafumi::job::ChunkRecogniser{
          "stand-in", [](std::span<const float>, double, const sorafumi::speech::DecodingShare&,
                         const sorafumi::job::ChunkProgress&, sorafumi::speech::HeardLanguage*) {
            return std::vector<sorafumi::speech::Phrase>{{0, 0, 100, "recognised"}};
          }};
    };
    o.listModels = [this] {
      calls.push_back("list models");
      return std::vector<std::string>{"models:", "  one"};
    };
    o.checkInput = [this](const fs::path& input) {
      if (unreadable.count(input.filename().string())) throw sorafumi::Failure("読めません");
    };
    o.ensureDownloader = [this](bool force) {
      calls.push_back(force ? "ensure(force)" : "ensure");
      return fs::path("/stand-in/yt-dlp");
    };
    o.downloaderVersion = [this] {
      calls.push_back("version");
      return version;
    };
    o.fetchFromLink = [this](const std::string& link, const fs::path& out,
                             const fs::path& downloader) {
      EXPECT_EQ(downloader, "/stand-in/yt-dlp");
      calls.push_back("fetch " + link + " -> " + out.string());
      return out / "saved.m4a";
    };
    o.process = [this](const sorafumi::job::Job& job,
                       const sorafumi::job::ChunkRecogniser& recognise) {
      // The recogniser that readiness handed over reaches every job.
      EXPECT_EQ(recognise.transcribe(
                    {}, 0, {}, [](int) {}, nullptr),
                (std::vector<sorafumi::speech::Phrase>{{0, 0, 100, "recognised"}}));
      calls.push_back("process " + job.input.string() + " -> " + job.outDir.string() +
                      (job.link ? " link " + *job.link : "") +
                      (job.stagedAs ? " staged as " + *job.stagedAs : ""));
      taken.push_back(job.taken);
      onProcess(job.input);
      return job.outDir / (job.input.stem().string() + ".md");
    };
    o.stagedDocuments = [this](const fs::path& stageDir) {
      calls.push_back("staged " + stageDir.string());
      return staged;
    };
    o.placeDocument = [this](const sorafumi::document::Placement& p) {
      calls.push_back("place " + p.staged.document.filename().string() + " for " +
                      p.input.string() + " -> " + p.outDir.string());
      taken.push_back(p.taken);
      onPlace(p);
      return p.outDir / (p.input.stem().string() + ".md");
    };
    o.engineVersion = [] { return std::string("9.8.7-stand-in"); };
    o.computeDevice = [] { return std::string("GPU: Stand-in, Device 0"); };
    return o;
  }
};

struct Outcome {
  int status;
  std::string console;
};

// Home and the default folder for links lie in a folder of the test's own.
const sorafumi::Settings& settings() {
  static const TempDir root;
  static const sorafumi::Settings value = testSettings(root.path());
  return value;
}

Outcome drive(Recorder& recorder, std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  const int status = runDriver(std::move(args), settings(), recorder.ops());
  return {status, testing::internal::GetCapturedStdout()};
}

// Runs the driver with the current folder set to `dir`, so relative inputs resolve there.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(saved_); }
  fs::path cwd() const { return fs::current_path(); }

  TempDir dir_;
  fs::path saved_;
  Recorder recorder;
};

const std::string usage =
    "使い方：sorafumi <ファイル または リンク> [...] [--out <保存先フォルダ>]\n";

}  // namespace

TEST_F(DriverTest, UsageWhenNoInputIsLeft) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--out", "x"}}) {
    Recorder fresh;
    const Outcome o = drive(fresh, args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.console, usage);
    EXPECT_TRUE(fresh.calls.empty());
  }
  EXPECT_FALSE(fs::exists(cwd() / "x"));
}

TEST_F(DriverTest, SetupModesWithOrWithoutOutFolder) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--setup"}, {"prepare", "ensure", "version"}},
      {{"--setup", "--out", "o1"}, {"prepare", "ensure", "version"}},
      {{"--out", "o2", "--setup"}, {"prepare", "ensure", "version"}},
      {{"--update-downloader"}, {"ensure(force)", "version"}},
      {{"--setup", "--model", "small"}, {"prepare small", "ensure", "version"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    const Outcome o = drive(r, c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(r.calls, c.calls);
    // The version's line break is trimmed away right before the closing parenthesis.
    EXPECT_EQ(o.console, "✅ 準備できました（リンクから保存する道具：2025.01.02）\n");
  }
  EXPECT_FALSE(fs::exists(cwd() / "o1"));
  EXPECT_FALSE(fs::exists(cwd() / "o2"));
}

// "--models" lists the installed models and touches nothing else.
TEST_F(DriverTest, ModelsAreListed) {
  const Outcome o = drive(recorder, {"--models"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console, "models:\n  one\n");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"list models"});
}

TEST_F(DriverTest, SetupFailureEndsWithOneLineAndStatusOne) {
  recorder.onPrepare = [] { throw Failure("準備できません"); };
  const Outcome o = drive(recorder, {"--setup"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 準備できません\n");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"prepare"});

  Recorder silent;
  silent.version = "";  // a downloader that answers nothing still ends the mode with 0
  const Outcome quiet = drive(silent, {"--update-downloader"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.console, "✅ 準備できました（リンクから保存する道具：）\n");
}

TEST_F(DriverTest, ReadinessFailureTouchesNoInput) {
  recorder.onPrepare = [] { throw std::runtime_error("engine broke"); };
  writeFile(cwd() / "a.mp4", "x");
  const Outcome o = drive(recorder, {"a.mp4", "https://example.com/v"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ engine broke\n");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"prepare"});
}

TEST_F(DriverTest, SetupWordBesideAnInputIsAFileName) {
  writeFile(cwd() / "a.mp4", "x");
  const Outcome o = drive(recorder, {"--setup", "a.mp4"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 見つかりません：" + (cwd() / "--setup").string() + "\n");
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "prepare", "process " + (cwd() / "a.mp4").string() + " -> " + cwd().string()}));
}

// Local inputs that cannot be inputs are said before readiness, which may download a model for
// minutes; the rest are handled in order after it. With none left, nothing is readied.
TEST_F(DriverTest, InputsThatCannotBeInputsAreSaidBeforeReadiness) {
  writeFile(cwd() / "a.mp4", "x");
  writeFile(cwd() / "locked.wav", "x");
  recorder.unreadable = {"locked.wav"};
  recorder.onPrepare = [] { sorafumi::say("  (readied)"); };
  const Outcome o = drive(recorder, {"missing.wav", "a.mp4", "locked.wav"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 見つかりません：" + (cwd() / "missing.wav").string() +
                           "\n❌ locked.wav：読めません\n  (readied)\n");
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "prepare", "process " + (cwd() / "a.mp4").string() + " -> " + cwd().string()}));

  Recorder none;
  none.unreadable = {"locked.wav"};
  const Outcome nothing = drive(none, {"missing.wav", "locked.wav"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(none.calls, std::vector<std::string>{});
}

TEST_F(DriverTest, OutOptionRules) {
  writeFile(cwd() / "a.mp4", "x");
  // "--out" last, with no folder, is refused before any work; a second pair stays as two
  // inputs.
  const Outcome last = drive(recorder, {"a.mp4", "--out"});
  EXPECT_EQ(last.status, 2);
  EXPECT_EQ(last.console, usage + "❌ --out の後にフォルダを指定してください\n");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{});

  Recorder two;
  const Outcome o = drive(two, {"--out", "first", "a.mp4", "--out", "second"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 見つかりません：" + (cwd() / "--out").string() + "\n" +
                           "❌ 見つかりません：" + (cwd() / "second").string() + "\n");
  EXPECT_EQ(two.calls,
            (std::vector<std::string>{"prepare", "process " + (cwd() / "a.mp4").string() + " -> " +
                                                     (cwd() / "first").string()}));
  EXPECT_TRUE(fs::is_directory(cwd() / "first"));  // made, with its parents, for a file
}

// "--model" hands its name to readiness, in place of SORAFUMI_MODEL's, wherever it stands; with
// no name, or an empty one, the run is refused before any work.
TEST_F(DriverTest, ModelOptionRules) {
  writeFile(cwd() / "a.mp4", "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string console;
    std::vector<std::string> calls;
  } cases[] = {
      {{"--model", "kotoba-tech/kotoba-whisper-v2.2", "a.mp4"},
       0,
       "",
       {"prepare kotoba-tech/kotoba-whisper-v2.2",
        "process " + (cwd() / "a.mp4").string() + " -> " + cwd().string()}},
      {{"a.mp4", "--model", "tiny"},
       0,
       "",
       {"prepare tiny", "process " + (cwd() / "a.mp4").string() + " -> " + cwd().string()}},
      {{"a.mp4", "--model"}, 2, usage + "❌ --model の後にモデルの名前を指定してください\n", {}},
      {{"--model", "", "a.mp4"},
       2,
       usage + "❌ --model のモデルの名前が空です（tiny・small などの名前か、Hugging Face の"
               "「持ち主/名前」を指定してください）\n",
       {}},
  };
  for (const auto& c : cases) {
    Recorder r;
    const Outcome o = drive(r, c.args);
    SCOPED_TRACE(c.args.size());
    EXPECT_EQ(o.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(o.console, c.console);
    }
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST_F(DriverTest, OutputFolderFollowsOneRule) {
  fs::create_directories(cwd() / "sub");
  writeFile(cwd() / "sub" / "talk.mp4", "x");
  const Outcome o = drive(recorder, {"sub/../sub/./talk.mp4", "https://example.com/v?a=1"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console, "");
  const fs::path file = cwd() / "sub" / "talk.mp4";
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "prepare", "process " + file.string() + " -> " + (cwd() / "sub").string(), "ensure",
                "fetch https://example.com/v?a=1 -> " + settings().linkOutDir.string(),
                "process " + (settings().linkOutDir / "saved.m4a").string() + " -> " +
                    settings().linkOutDir.string() + " link https://example.com/v?a=1"}));

  Recorder withOut;
  drive(withOut, {"https://example.com/v", "--out", "~/dest"});
  EXPECT_EQ(withOut.calls[2],
            "fetch https://example.com/v -> " + (settings().home / "dest").string());
  EXPECT_FALSE(fs::exists(settings().home / "dest"));  // the driver makes no folder for a link
}

TEST_F(DriverTest, MiddleInputMissingOthersStillHandled) {
  writeFile(cwd() / "one.m4a", "x");
  writeFile(cwd() / "three.m4a", "x");
  const Outcome o = drive(recorder, {"one.m4a", "two.m4a", "three.m4a", "HTTP://x.example/y"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 見つかりません：" + (cwd() / "two.m4a").string() + "\n" +
                           "❌ 見つかりません：" + (cwd() / "HTTP:/x.example/y").string() + "\n");
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[1].rfind("process " + (cwd() / "one.m4a").string(), 0), 0u);
  EXPECT_EQ(recorder.calls[2].rfind("process " + (cwd() / "three.m4a").string(), 0), 0u);
}

TEST_F(DriverTest, TildeIsExpandedInNotFoundLineAndKeptInFailureLine) {
  const Outcome missing = drive(recorder, {"~/sorafumi-no-such-file.mp4"});
  EXPECT_EQ(missing.console,
            "❌ 見つかりません：" + (settings().home / "sorafumi-no-such-file.mp4").string() + "\n");

  fs::create_directories(settings().home);
  const fs::path inHome = settings().home / "sorafumi-driver-test.mp4";
  writeFile(inHome, "x");
  Recorder failing;
  failing.onProcess = [](const fs::path&) { throw Failure("変換できません"); };
  const Outcome o = drive(failing, {"~/sorafumi-driver-test.mp4", "~/sorafumi-driver-test.mp4"});
  fs::remove(inHome);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console,
            "❌ ~/sorafumi-driver-test.mp4：変換できません\n"
            "❌ ~/sorafumi-driver-test.mp4：変換できません\n");
}

// A message of several lines keeps its lines; a line feed in the name in front of it does not
// make one.
TEST_F(DriverTest, AFailureOfSeveralLinesKeepsItsLinesAndTheNameOnOne) {
  writeFile(cwd() / "a\nb.mp4", "x");
  Recorder failing;
  failing.onProcess = [](const fs::path&) {
    throw Failure("保存できませんでした：理由\n  （もう一度実行してください）");
  };
  const Outcome o = drive(failing, {"a\nb.mp4"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ a\\nb.mp4：保存できませんでした：理由\n  （もう一度実行してください）\n");
}

TEST_F(DriverTest, FolderCreationErrorIsReportedForThatInputOnly) {
  writeFile(cwd() / "a.mp4", "x");
  writeFile(cwd() / "blocker", "a file where a folder should go");
  const Outcome o = drive(recorder, {"--out", "blocker/sub", "a.mp4"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console.rfind("❌ a.mp4：", 0), 0u) << o.console;
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"prepare"});
}

TEST_F(DriverTest, OutFolderIsNormalisedBeforeItIsMadeOrShown) {
  writeFile(cwd() / "a.mp4", "x");
  const Outcome o = drive(recorder, {"--out", "./x/../y/", "a.mp4"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"prepare", "process " + (cwd() / "a.mp4").string() + " -> " +
                                                     (cwd() / "y").string()}));
  EXPECT_TRUE(fs::is_directory(cwd() / "y"));
  EXPECT_FALSE(fs::exists(cwd() / "x"));
}

// Help, version and unknown options end the run before readiness; "--" makes everything after
// it an input.
TEST_F(DriverTest, OptionsAreAnsweredBeforeAnythingElse) {
  writeFile(cwd() / "-odd.wav", "x");
  const std::string unknown = "❌ 知らないオプションです：";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string consoleStart;  // the console begins with this
    std::vector<std::string> calls;
  } cases[] = {
      {{"-h"}, 0, usage + "\n日本語の話し声を文字にして", {}},
      {{"a.mp4", "--help", "--outt"}, 0, usage + "\n", {}},
      {{"--version"},
       0,
       "sorafumi " SORAFUMI_TEST_VERSION " (whisper.cpp 9.8.7-stand-in; GPU: Stand-in, Device 0)\n",
       {}},
      {{"--outt", "a.mp4"}, 2, usage + unknown + "--outt（", {}},
      {{"a.mp4", "-x", "--help"}, 2, usage + unknown + "-x（", {}},
      {{"--", "-odd.wav"},
       0,
       "",
       {"prepare", "process " + (cwd() / "-odd.wav").string() + " -> " + cwd().string()}},
      // A word that names an existing file is an input, as in "sorafumi *.wav".
      {{"-odd.wav"},
       0,
       "",
       {"prepare", "process " + (cwd() / "-odd.wav").string() + " -> " + cwd().string()}},
      {{"-z"}, 2, usage + unknown + "-z（", {}},
      // No input is left to transcribe: nothing is readied.
      {{"--setup", "--", "--out", "o"},
       1,
       "❌ 見つかりません：" + (cwd() / "--setup").string() + "\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Recorder r;
    const Outcome o = drive(r, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.console.starts_with(c.consoleStart)) << o.console;
    EXPECT_EQ(r.calls, c.calls);
  }
  EXPECT_FALSE(fs::exists(cwd() / "o"));
}

// The downloader is checked once a run, at the first link; every job is told the documents the
// run wrote before it, so that a second input of the same name gets a name of its own.
TEST_F(DriverTest, RunStateCarriesFromInputToInput) {
  writeFile(cwd() / "a.mp4", "x");
  const Outcome o =
      drive(recorder, {"https://example.com/1", "a.mp4", "https://example.com/2", "a.mp4"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "ensure"), 1);
  EXPECT_EQ(recorder.calls[1], "ensure");
  const fs::path link = settings().linkOutDir / "saved.md";
  const fs::path file = cwd() / "a.md";
  EXPECT_EQ(recorder.taken,
            (std::vector<std::set<fs::path>>{{}, {link}, {link, file}, {link, file}}));
}

// Settings are checked, not guessed: a value the run cannot use is named and refused before
// anything is done, with the status of a usage error.
TEST_F(DriverTest, UnusableSettingsAreRefusedBeforeAnyWork) {
  writeFile(cwd() / "a.mp4", "x");
  const std::string refused = "」は使えません（1 以上の整数を指定してください）\n";
  for (const char* workers : {"0", "-1", "abc", "2x", "", " 3"}) {
    SCOPED_TRACE(workers);
    sorafumi::Settings withWorkers = settings();
    withWorkers.workers = workers;
    Recorder r;
    testing::internal::CaptureStdout();
    const int status = runDriver({"a.mp4"}, withWorkers, r.ops());
    EXPECT_EQ(status, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "❌ SORAFUMI_WORKERS の値「" + std::string(workers) + refused);
    EXPECT_TRUE(r.calls.empty());
  }
  sorafumi::Settings four = settings();
  four.workers = "4";
  Recorder accepted;
  testing::internal::CaptureStdout();
  EXPECT_EQ(runDriver({"a.mp4"}, four, accepted.ops()), 0);
  testing::internal::GetCapturedStdout();

  const Outcome emptyOut = drive(recorder, {"--out", "", "a.mp4"});
  EXPECT_EQ(emptyOut.status, 2);
  EXPECT_EQ(emptyOut.console,
            usage + "❌ --out の保存先が空です（保存先のフォルダを指定してください）\n");
  EXPECT_TRUE(recorder.calls.empty());
}

// With "--stage", each input's document goes to its staged folder, for the machine the input
// came from; an input that cannot be staged is refused on its own line.
TEST_F(DriverTest, StageSendsEachInputToItsStagedFolder) {
  fs::create_directories(cwd() / "sub");
  writeFile(cwd() / "sub" / "talk.mp4", "x");
  const std::string refused =
      "ほかのマシンで文字にする入力は、いまのフォルダからの相対パス（/ や ~ "
      "で始まらず、. や .. を含まないもの）か、リンクで渡してください\n";
  const Outcome o =
      drive(recorder, {"--stage", "returned", "sub/talk.mp4", "https://example.com/v?a=1",
                       "missing.wav", "../sub/talk.mp4"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ 見つかりません：" + (cwd() / "missing.wav").string() +
                           "\n❌ ../sub/talk.mp4：" + refused);
  const fs::path staged = cwd() / "returned";
  const fs::path linkFolder = staged / "https:/example.com/v?a=1";
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "prepare",
                "process " + (cwd() / "sub/talk.mp4").string() + " -> " +
                    (staged / "sub/talk.mp4").string() + " staged as sub/talk.mp4",
                "ensure", "fetch https://example.com/v?a=1 -> " + linkFolder.string(),
                "process " + (linkFolder / "saved.m4a").string() + " -> " + linkFolder.string() +
                    " link https://example.com/v?a=1 staged as https://example.com/v?a=1"}));
  EXPECT_TRUE(fs::is_directory(staged / "sub/talk.mp4"));  // made for a file, as "--out" is
}

namespace {

sorafumi::document::StagedDocument stagedDocument(const fs::path& stageDir,
                                                  const std::string& input, const std::string& name,
                                                  const std::optional<std::string>& audio = {}) {
  const fs::path folder = stageDir / input;
  return {stageDir, folder / name, input,
          audio ? std::optional<fs::path>(folder / *audio) : std::nullopt, std::nullopt};
}

}  // namespace

// "--place" recognises nothing: each staged document goes beside the file it was made from
// here, a link's where its audio would have gone, or all into "--out"; one that cannot be
// placed is named on its own line, and the others go on.
TEST_F(DriverTest, PlacePutsEachStagedDocumentWhereARunHereWould) {
  fs::create_directories(cwd() / "dA");
  writeFile(cwd() / "dA" / "rec.m4a", "x");
  writeFile(cwd() / "dA" / "rec.wav", "x");
  const fs::path stage = cwd() / "returned";
  fs::create_directories(stage);
  const std::string link = "https://example.com/v?a=1";
  recorder.staged = {
      stagedDocument(stage, "dA/rec.m4a", "rec_文字起こし.md"),
      stagedDocument(stage, "dA/rec.wav", "rec_文字起こし.md"),
      stagedDocument(stage, "gone.wav", "gone_文字起こし.md"),
      stagedDocument(stage, link, "Talk_文字起こし.md", "Talk.m4a"),
      stagedDocument(stage, "https://example.com/w", "W_文字起こし.md"),
  };
  recorder.onPlace = [](const sorafumi::document::Placement& p) {
    if (p.input.filename() == "rec.wav") throw Failure("置けません");
  };
  const Outcome o = drive(recorder, {"--place", "returned"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, "❌ " + recorder.staged[1].document.string() + "：置けません\n" + "❌ " +
                           recorder.staged[2].document.string() +
                           "：元のファイルがこのマシンに見つかりません：" +
                           (cwd() / "gone.wav").string() + "\n" + "❌ " +
                           recorder.staged[4].document.string() +
                           "：リンクから保存した音声が、文字起こしと一緒に返ってきていません\n");
  const fs::path links = settings().linkOutDir;
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                "staged " + stage.string(),
                                "place rec_文字起こし.md for " + (cwd() / "dA/rec.m4a").string() +
                                    " -> " + (cwd() / "dA").string(),
                                "place rec_文字起こし.md for " + (cwd() / "dA/rec.wav").string() +
                                    " -> " + (cwd() / "dA").string(),
                                "place Talk_文字起こし.md for " + (links / "Talk.m4a").string() +
                                    " -> " + links.string()}));
  // Each placement knows what the run placed before it.
  EXPECT_EQ(recorder.taken,
            (std::vector<std::set<fs::path>>{{}, {cwd() / "dA/rec.md"}, {cwd() / "dA/rec.md"}}));

  Recorder out;
  out.staged = {recorder.staged[0], recorder.staged[3]};
  EXPECT_EQ(drive(out, {"--out", "all", "--place", "returned"}).status, 0);
  EXPECT_EQ(out.calls, (std::vector<std::string>{
                           "staged " + stage.string(),
                           "place rec_文字起こし.md for " + (cwd() / "dA/rec.m4a").string() +
                               " -> " + (cwd() / "all").string(),
                           "place Talk_文字起こし.md for " + (cwd() / "all/Talk.m4a").string() +
                               " -> " + (cwd() / "all").string()}));
}

// "--stage" and "--place" are refused with what they cannot go with, before any work; a
// staging folder that is not there is not found.
TEST_F(DriverTest, StageAndPlaceRules) {
  writeFile(cwd() / "a.mp4", "x");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string console;
  } cases[] = {
      {{"--stage", "s", "--out", "o", "a.mp4"},
       2,
       usage + "❌ --stage と --out は一緒に使えません（置き場所は、元のマシンの --place "
               "が決めます）\n"},
      {{"--place", "p", "--stage", "s"}, 2, usage + "❌ --place と --stage は一緒に使えません\n"},
      {{"--place", "p", "a.mp4"},
       2,
       usage + "❌ --place には、返ってきたフォルダのほかに入力を渡せません\n"},
      {{"--place", "p", "--", "a.mp4"},
       2,
       usage + "❌ --place には、返ってきたフォルダのほかに入力を渡せません\n"},
      {{"--stage", "", "a.mp4"},
       2,
       usage + "❌ --stage のフォルダが空です（フォルダを指定してください）\n"},
      {{"--place", ""}, 2, usage + "❌ --place のフォルダが空です（フォルダを指定してください）\n"},
      {{"--place", "missing"}, 1, "❌ 見つかりません：" + (cwd() / "missing").string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    Recorder r;
    const Outcome o = drive(r, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.console, c.console);
    EXPECT_TRUE(r.calls.empty());
  }
  EXPECT_FALSE(fs::exists(cwd() / "s"));
  EXPECT_FALSE(fs::exists(cwd() / "o"));
}
