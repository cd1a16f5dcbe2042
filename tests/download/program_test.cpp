// The download area through the real parts: the Debian yt-dlp fetching from the local server,
// and the sorafumi executable in its set-up modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "download/fetch_from_link.h"
#include "download/release_server.h"
#include "proc/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemYtDlp = "/usr/bin/yt-dlp";

const std::string kNotice =
    "リンクから保存する道具を、公式（GitHub の yt-dlp）から入れています（約40MB・初回だけ）";
const std::string kMismatch = "取ってきた道具が公式の照合用の値と合わないので、使うのをやめました";

// Serves the speech fixture as a plain audio file, as a web server would.
void serveTalk(LocalHttpServer& server) {
  HttpResponse talk{200, readFile(fixturePath("speech_ja.mp3")), {{"Content-Type", "audio/mpeg"}}};
  ASSERT_FALSE(talk.body.empty());
  server.route("/talk.mp3", talk);
}

// A folder name is part of yt-dlp's output template; "%" in it must not be read as a field.
TEST(RealDownloader, SavesIntoFoldersWhoseNamesLookLikeTemplates) {
  if (!fs::exists(kSystemYtDlp)) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  TempDir dir;
  LocalHttpServer server;
  serveRelease(server, readFile(kSystemYtDlp));
  serveTalk(server);
  const DownloaderPlace place = testPlace(dir.path(), server);

  for (const std::string name : {"100%", "%(id)s", "%%"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStdout();
    fs::path saved;
    try {
      saved = fetchFromLinkWith(server.baseUrl() + "talk.mp3", dir / name, place, dir / "chrome");
    } catch (const Failure& failure) {
      ADD_FAILURE() << failure.message();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(saved, dir / name / "talk [talk].mp3");
    EXPECT_EQ(readFile(saved), readFile(fixturePath("speech_ja.mp3")));
  }
}

struct ProgramRun {
  int status = -1;
  std::vector<std::string> console;
  std::string err;
};

// Runs the sorafumi executable in a clean environment whose home, data and settings lie in
// `dir`. The program's own standard error must stay empty, so the shell reports the status
// there.
ProgramRun runProgram(const TempDir& dir, const LocalHttpServer& server,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& settings = {}) {
  std::vector<std::string> command = {
      "-c",
      "\"$@\"; echo \"status=$?\" >&2",
      "sh",
      "/usr/bin/env",
      "-i",
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + (dir / "home").string(),
      "XDG_DATA_HOME=" + (dir / "data").string(),
      "SORAFUMI_RELEASE_BASE=" + server.baseUrl(),
      SORAFUMI_BINARY};
  command.insert(command.end() - 1, settings.begin(), settings.end());
  command.insert(command.end(), args.begin(), args.end());
  const CaptureResult result = capture("/bin/sh", command);
  ProgramRun outcome;
  outcome.console = linesOf(result.out);
  outcome.err = result.err;
  const size_t at = result.err.rfind("status=");
  if (at != std::string::npos) {
    outcome.status = std::stoi(result.err.substr(at + 7));
    outcome.err.erase(at);
  }
  return outcome;
}

class SetupModes : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(standIn.folder);
    fs::create_directories(dir / "home");
  }

  TempDir dir;
  LocalHttpServer server;
  StandIn standIn{dir / "stand-in"};
  fs::path installed = dir / "data" / "sorafumi" / kTestAsset;
};

TEST_F(SetupModes, UpdateInstallsTheDownloaderAndShowsItsVersion) {
  serveRelease(server, standIn.script());

  const ProgramRun run = runProgram(dir, server, {"--update-downloader"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.console, (std::vector<std::string>{kNotice, "  入れました",
                                                   "✅ 準備できました（リンクから保存する道具：" +
                                                       std::string(kStandInVersion) + "）"}));
  EXPECT_EQ(readFile(installed), standIn.script());
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::mask, fs::perms(0755));
}

TEST_F(SetupModes, TamperedReleaseKeepsTheInstalledDownloader) {
  serveRelease(server, standIn.script());
  ASSERT_EQ(runProgram(dir, server, {"--update-downloader"}).status, 0);

  // The list still names the genuine build, but another one is served.
  server.route(kAssetPath, {200, "#!/bin/sh\necho tampered\n", {}});
  const ProgramRun run = runProgram(dir, server, {"--update-downloader"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.console, (std::vector<std::string>{kNotice, "❌ " + kMismatch}));
  EXPECT_EQ(readFile(installed), standIn.script());
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::mask, fs::perms(0755));
  // Nothing of the rejected download is left beside it.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{kTestAsset});
}

// Set-up keeps a working downloader: no notice, no request, just its version.
TEST_F(SetupModes, SetupLeavesAnInstalledDownloaderAlone) {
  serveRelease(server, standIn.script());
  ASSERT_EQ(runProgram(dir, server, {"--update-downloader"}).status, 0);
  const size_t requestsBefore = server.requests().size();

  const ProgramRun run = runProgram(
      dir, server, {"--setup"},
      {"SORAFUMI_MODEL=" + fixturePath("test-fast-q8_0.bin").string(), "SORAFUMI_VAD_MODEL=none"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.console, std::vector<std::string>{"✅ 準備できました（リンクから保存する道具：" +
                                                  std::string(kStandInVersion) + "）"});
  EXPECT_EQ(server.requests().size(), requestsBefore);
}

// An interrupted installation leaves neither a partial download nor a changed downloader.
TEST_F(SetupModes, InterruptedDownloadLeavesNothingBehind) {
  serveRelease(server, standIn.script());
  ASSERT_EQ(runProgram(dir, server, {"--update-downloader"}).status, 0);
  HttpResponse stalled{200, std::string(1000, 'x'), {}};
  stalled.stall = true;
  server.route(kAssetPath, stalled);

  // Started in the background and stopped once its partial download exists.
  const std::string folder = installed.parent_path().string();
  const CaptureResult interrupted = capture(
      "/bin/sh",
      {"-c",
       "folder=$1; shift\n"
       "\"$@\" & pid=$!\n"
       "for i in $(seq 100); do ls -A \"$folder\" | grep -q download && break; sleep 0.1; done\n"
       "kill -TERM $pid; wait $pid; echo \"status=$?\"",
       "sh", folder, "/usr/bin/env", "-i", "HOME=" + (dir / "home").string(),
       "XDG_DATA_HOME=" + (dir / "data").string(), "SORAFUMI_RELEASE_BASE=" + server.baseUrl(),
       SORAFUMI_BINARY, "--update-downloader"});
  EXPECT_NE(interrupted.out.find("status=143"), std::string::npos) << interrupted.out;
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{kTestAsset});
  EXPECT_EQ(readFile(installed), standIn.script());
}

TEST_F(SetupModes, UnreachableReleaseEndsWithStatusOne) {
  server.route(kAssetPath, {503, "busy", {}});

  const ProgramRun run = runProgram(dir, server, {"--update-downloader"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, (std::vector<std::string>{kNotice, "❌ 公式から取れませんでした"}));
  EXPECT_FALSE(fs::exists(installed));
}

// A link from start to end: the downloader is installed from the release area, saves the
// audio into --out, and the saved file is transcribed into a document that names the link.
TEST(LinkEndToEnd, SavesTranscribesAndNamesTheLink) {
  if (!fs::exists(kSystemYtDlp)) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  TempDir dir;
  fs::create_directories(dir / "home");
  LocalHttpServer server;
  serveRelease(server, readFile(kSystemYtDlp));
  serveTalk(server);
  const std::string link = server.baseUrl() + "talk.mp3";
  const fs::path out = dir / "out";

  const ProgramRun run = runProgram(
      dir, server, {"--out", out.string(), link},
      {"SORAFUMI_MODEL=" + fixturePath("test-fast-q8_0.bin").string(), "SORAFUMI_VAD_MODEL=none"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const fs::path saved = out / "talk [talk].mp3";
  const fs::path document = out / "talk [talk]_文字起こし.md";
  EXPECT_EQ(readFile(saved), readFile(fixturePath("speech_ja.mp3")));

  ASSERT_GE(run.console.size(), 5u);
  EXPECT_EQ(run.console[0], kNotice);
  EXPECT_EQ(run.console[1], "  入れました");
  EXPECT_EQ(run.console[2], "▶ リンクから音声を保存しています：" + link);
  EXPECT_EQ(run.console[3], "  保存しました：" + saved.string());
  EXPECT_TRUE(run.console.back().starts_with("✅ 保存しました：" + document.string() + "（"))
      << run.console.back();

  const std::vector<std::string> lines = linesOf(readFile(document));
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "# talk [talk] 文字起こし");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "- 元のリンク：" + link);
  EXPECT_TRUE(lines[3].starts_with("- 長さ：0:00:")) << lines[3];
}

}  // namespace
