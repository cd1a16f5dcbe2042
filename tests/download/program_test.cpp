// The download area through the real parts: the Debian yt-dlp fetching from the local server,
// and the sorafumi executable in its set-up modes.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "download/fetch_from_link.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/release_server.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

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
      saved = fetchFromLink(server.baseUrl() + "talk.mp3", dir / name, ensureDownloader(place),
                            dir / "chrome");
    } catch (const Failure& failure) {
      ADD_FAILURE() << failure.message();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(saved, dir / name / "talk [talk].mp3");
    EXPECT_EQ(readFile(saved), readFile(fixturePath("speech_ja.mp3")));
  }
}

// A direct link to a file takes the file's name as both title and id; a long Japanese name (88
// characters, 264 bytes) must still give a saved file whose name the file system accepts.
TEST(RealDownloader, SavesADirectLinkWithALongJapaneseName) {
  if (!fs::exists(kSystemYtDlp)) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  TempDir dir;
  LocalHttpServer server;
  serveRelease(server, readFile(kSystemYtDlp));
  std::string name, escaped;
  for (int i = 0; i < 88; ++i) name += "録";
  for (int i = 0; i < 88; ++i) escaped += "%E9%8C%B2";
  server.route("/" + escaped + ".mp3", {200, readFile(fixturePath("speech_ja.mp3")), {}});
  const DownloaderPlace place = testPlace(dir.path(), server);

  testing::internal::CaptureStdout();
  fs::path saved;
  try {
    saved = fetchFromLink(server.baseUrl() + escaped + ".mp3", dir / "out", ensureDownloader(place),
                          dir / "chrome");
  } catch (const Failure& failure) {
    ADD_FAILURE() << failure.message();
  }
  testing::internal::GetCapturedStdout();
  const std::string twenty = name.substr(0, 60);  // 60 bytes: whole characters
  EXPECT_EQ(saved, dir / "out" / (twenty + " [" + twenty + "].mp3"));
  EXPECT_EQ(readFile(saved), readFile(fixturePath("speech_ja.mp3")));
}

// A link that fails on a machine without Chrome: the login attempt fails for want of a cookie
// database, and the user is told why the link itself failed.
TEST(RealDownloader, AFailedLinkWithoutChromeShowsWhyTheLinkFailed) {
  if (!fs::exists(kSystemYtDlp)) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  TempDir dir;
  LocalHttpServer server;
  serveRelease(server, readFile(kSystemYtDlp));
  const DownloaderPlace place = testPlace(dir.path(), server);

  testing::internal::CaptureStdout();
  std::string message;
  try {
    fetchFromLink(server.baseUrl() + "gone.mp3", dir / "out", ensureDownloader(place),
                  dir / "no-chrome");
    ADD_FAILURE() << "saved";
  } catch (const Failure& failure) {
    message = failure.message();
  }
  testing::internal::GetCapturedStdout();
  const std::string reason = linesOf(message).back();
  EXPECT_TRUE(reason.starts_with("  （詳しい理由：ERROR: ")) << reason;
  EXPECT_NE(reason.find("404"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("cookies"), std::string::npos) << reason;
}

// Runs the sorafumi executable with its home, data and settings in `dir` and the release area
// on `server`.
ProgramRun runProgram(const TempDir& dir, const LocalHttpServer& server,
                      const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& settings = {}) {
  std::map<std::string, std::string> env = {{"HOME", (dir / "home").string()},
                                            {"XDG_DATA_HOME", (dir / "data").string()},
                                            {"SORAFUMI_RELEASE_BASE", server.baseUrl()}};
  env.insert(settings.begin(), settings.end());
  return runSorafumi(args, env);
}

class SetupModes : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "home"); }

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
  EXPECT_EQ(namesIn(installed.parent_path()), std::set<std::string>{kTestAsset});
}

// Set-up keeps a working downloader: no notice, no request, just its version.
TEST_F(SetupModes, SetupLeavesAnInstalledDownloaderAlone) {
  serveRelease(server, standIn.script());
  ASSERT_EQ(runProgram(dir, server, {"--update-downloader"}).status, 0);
  const size_t requestsBefore = server.requests().size();

  const ProgramRun run = runProgram(dir, server, {"--setup"},
                                    {{"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                     {"SORAFUMI_VAD_MODEL", "none"}});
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
  const fs::path folder = installed.parent_path();
  BackgroundRun interrupted({"--update-downloader"},
                            {{"HOME", (dir / "home").string()},
                             {"XDG_DATA_HOME", (dir / "data").string()},
                             {"SORAFUMI_RELEASE_BASE", server.baseUrl()}},
                            dir / "console.txt");
  ASSERT_TRUE(interrupted.waitUntil(
      [&] {
        for (const std::string& name : namesIn(folder))
          if (name.find("download") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(60)));
  interrupted.signal(SIGTERM);
  const auto ending = interrupted.waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->signal, SIGTERM);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{kTestAsset});
  EXPECT_EQ(readFile(installed), standIn.script());
}

// Set-up reports ready only with a downloader that answers: a broken one is installed afresh.
TEST_F(SetupModes, SetupReplacesADownloaderThatDoesNotRun) {
  serveRelease(server, standIn.script());
  const std::map<std::string, std::string> speech = {
      {"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
      {"SORAFUMI_VAD_MODEL", "none"}};
  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"cut short", readFile("/bin/true").substr(0, 4096)},
      {"empty", ""},
      {"exits with status 3", "#!/bin/sh\nexit 3\n"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    fs::create_directories(installed.parent_path());
    writeFile(installed, b.bytes);
    fs::permissions(installed, fs::perms(0755));

    const ProgramRun run = runProgram(dir, server, {"--setup"}, speech);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, (std::vector<std::string>{kNotice, "  入れました",
                                                     "✅ 準備できました（リンクから保存する道具：" +
                                                         std::string(kStandInVersion) + "）"}));
    EXPECT_EQ(readFile(installed), standIn.script());
  }
}

TEST_F(SetupModes, DownloaderThatDoesNotRunEvenFreshlyInstalledFailsTheSetup) {
  serveRelease(server, "#!/bin/sh\nexit 3\n");

  const ProgramRun run = runProgram(dir, server, {"--setup"},
                                    {{"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                     {"SORAFUMI_VAD_MODEL", "none"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.console,
            (std::vector<std::string>{
                kNotice, "❌ 入れたリンクから保存する道具が動きませんでした：終了コード 3"}));
}

TEST_F(SetupModes, DataFolderWhereProgramsCannotRunFailsTheSetup) {
  TmpfsMount noexec(dir / "data", "16m", MS_NOEXEC);
  if (!noexec.mounted()) GTEST_SKIP() << "cannot mount a noexec file system here (needs root)";
  serveRelease(server, standIn.script());

  const ProgramRun run = runProgram(dir, server, {"--setup"},
                                    {{"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                     {"SORAFUMI_VAD_MODEL", "none"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.console,
      std::vector<std::string>{
          "❌ リンクから保存する道具を置くフォルダでは、プログラムを動かせない設定になっています"
          "（データの置き場所をほかのディスクにしてください）：" +
          installed.parent_path().string()});
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

// Concurrent first runs (a batch started with GNU parallel) install without spoiling each
// other's download: every one succeeds and one whole downloader is left.
TEST_F(SetupModes, ThreeUpdatesAtOnceLeaveOneWholeDownloader) {
  serveRelease(server, standIn.script());
  std::vector<std::unique_ptr<BackgroundRun>> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(std::make_unique<BackgroundRun>(
        std::vector<std::string>{"--update-downloader"},
        std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                           {"XDG_DATA_HOME", (dir / "data").string()},
                                           {"SORAFUMI_RELEASE_BASE", server.baseUrl()}},
        dir / ("console" + std::to_string(i) + ".txt")));
  }
  for (int i = 0; i < 3; ++i) {
    const auto ending = runs[static_cast<size_t>(i)]->waitFor(std::chrono::seconds(60));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->status, 0) << readFile(dir / ("console" + std::to_string(i) + ".txt"));
  }
  EXPECT_EQ(readFile(installed), standIn.script());
  EXPECT_EQ(namesIn(installed.parent_path()), std::set<std::string>{kTestAsset});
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

  const ProgramRun run = runProgram(dir, server, {"--out", out.string(), link},
                                    {{"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                     {"SORAFUMI_VAD_MODEL", "none"}});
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

namespace {

// However many links a run has, the downloader is asked for its version once: each answer
// costs about a second with the real one, which unpacks itself on every start.
TEST(LinkEndToEnd, TwoLinksCheckTheDownloaderOnce) {
  if (!fs::exists(kSystemYtDlp)) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  TempDir dir;
  fs::create_directories(dir / "home");
  LocalHttpServer server;
  const fs::path asked = dir / "version-asked";
  serveRelease(server, "#!/bin/sh\n[ \"$*\" = --version ] && echo asked >> '" + asked.string() +
                           "'\nexec " + kSystemYtDlp + " \"$@\"\n");
  serveTalk(server);
  server.route("/again.mp3", {200, readFile(fixturePath("speech_ja.mp3")), {}});

  const ProgramRun run = runProgram(dir, server,
                                    {"--out", (dir / "out").string(), server.baseUrl() + "talk.mp3",
                                     server.baseUrl() + "again.mp3"},
                                    {{"SORAFUMI_MODEL", fixturePath("test-fast-q8_0.bin").string()},
                                     {"SORAFUMI_VAD_MODEL", "none"}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(dir / "out" / "again [again]_文字起こし.md")) << run.out;
  EXPECT_EQ(linesOf(readFile(asked)).size(), 1u);
}

}  // namespace
