#include "download/ensure_downloader.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/http_server.h"
#include "support/release_server.h"
#include "support/settings.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const std::string kNotice =
    "リンクから保存する道具を、公式（GitHub の yt-dlp）から入れています（約40MB・初回だけ）";
const std::string kInstalled = "  入れました";
const std::string kMismatch = "取ってきた道具が公式の照合用の値と合わないので、使うのをやめました";
const std::string kWrapped =
    "リンクから保存する道具を入れられませんでした（ネットにつながっているか確かめてください）：";

const std::string kTryAgain = "ネットにつながっているか確かめて、もう一度実行してください";

const std::string kDoesNotRun = "入れたリンクから保存する道具が動きませんでした：";
const std::string kNoRunningPrograms =
    "リンクから保存する道具を置くフォルダでは、プログラムを動かせない設定になっています"
    "（データの置き場所をほかのディスクにしてください）：";

const std::string kNewBuild = "#!/bin/sh\necho new build\n";
const std::string kOldBuild = "#!/bin/sh\necho old build\n";

struct Outcome {
  std::string console;
  std::string error;  // the Failure's message; empty when none was thrown
  bool otherError = false;
};

Outcome ensure(const DownloaderPlace& place, bool force) {
  Outcome outcome;
  testing::internal::CaptureStdout();
  try {
    EXPECT_EQ(ensureDownloader(place, force), place.target);
  } catch (const Failure& failure) {
    outcome.error = failure.message();
  } catch (...) {
    outcome.otherError = true;
  }
  outcome.console = testing::internal::GetCapturedStdout();
  return outcome;
}

fs::perms modeOf(const fs::path& file) {
  return fs::status(file).permissions() & fs::perms::mask;
}

// Everything in the support folder but the installed file: temporary downloads left behind.
std::vector<std::string> strays(const DownloaderPlace& place) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(place.supportDir, ignored)) {
    if (entry.path() != place.target) names.push_back(entry.path().filename().string());
  }
  return names;
}

void installOld(const DownloaderPlace& place, fs::perms mode) {
  fs::create_directories(place.supportDir);
  writeFile(place.target, kOldBuild);
  fs::permissions(place.target, mode);
}

class EnsureDownloader : public testing::Test {
 protected:
  TempDir dir;
  LocalHttpServer server;
  DownloaderPlace place = testPlace(dir.path(), server);
};

TEST_F(EnsureDownloader, InstallsIntoAMissingSupportFolderAndItsParent) {
  place.supportDir = dir / "missing" / "parent" / "sorafumi";
  place.target = place.supportDir / kTestAsset;
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, false);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.console, kNotice + "\n" + kInstalled + "\n");
  EXPECT_EQ(readFile(place.target), kNewBuild);
  EXPECT_EQ(modeOf(place.target), fs::perms(0755));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{kAssetPath, kSumsPath}));
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

TEST_F(EnsureDownloader, InstalledDownloaderIsTakenAsItIsWithoutAnyRequest) {
  installOld(place, fs::perms(0755));
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, false);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.console, "");
  EXPECT_EQ(readFile(place.target), kOldBuild);
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

TEST_F(EnsureDownloader, ForceReplacesAWorkingDownloader) {
  installOld(place, fs::perms(0755));
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, true);
  EXPECT_EQ(outcome.console, kNotice + "\n" + kInstalled + "\n");
  EXPECT_EQ(readFile(place.target), kNewBuild);
  EXPECT_EQ(modeOf(place.target), fs::perms(0755));
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

// Downloaders that are executable but do not work: each is installed afresh.
TEST_F(EnsureDownloader, ExecutableThatDoesNotAnswerItsVersionIsInstalledAfresh) {
  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"empty", ""},
      {"cut short", readFile("/bin/true").substr(0, 4096)},
      {"exits with status 3", "#!/bin/sh\nexit 3\n"},
      {"prints nothing", "#!/bin/sh\nexit 0\n"},
  };
  serveRelease(server, kNewBuild);
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    fs::create_directories(place.supportDir);
    writeFile(place.target, b.bytes);
    fs::permissions(place.target, fs::perms(0755));

    const Outcome outcome = ensure(place, false);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.console, kNotice + "\n" + kInstalled + "\n");
    EXPECT_EQ(readFile(place.target), kNewBuild);
    EXPECT_EQ(strays(place), std::vector<std::string>{});
  }
}

// A verified release that does not run either is reported with what went wrong, not as
// installed.
TEST_F(EnsureDownloader, NewDownloaderThatDoesNotRunIsReportedWithItsReason) {
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;  // what follows the message; empty: the platform's start error
  } builds[] = {
      {"exits with status 3", "#!/bin/sh\necho 'no python' >&2\nexit 3\n",
       "終了コード 3（no python）"},
      {"prints nothing", "#!/bin/sh\nexit 0\n", "バージョンを答えませんでした"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "シグナル 9 で止まりました"},
      {"empty", "", ""},
  };
  for (const auto& build : builds) {
    SCOPED_TRACE(build.what);
    serveRelease(server, build.bytes);

    const Outcome outcome = ensure(place, true);
    ASSERT_TRUE(outcome.error.starts_with(kDoesNotRun)) << outcome.error;
    if (build.reason.empty()) {
      EXPECT_GT(outcome.error.size(), kDoesNotRun.size());
    } else {
      EXPECT_EQ(outcome.error, kDoesNotRun + build.reason);
    }
    EXPECT_EQ(outcome.console, kNotice + "\n");
  }
}

// A disk mounted without the right to run programs: no download that could never run.
TEST_F(EnsureDownloader, FolderWhereProgramsCannotRunIsReportedBeforeAnyDownload) {
  TmpfsMount noexec(dir / "data", "16m", MS_NOEXEC);
  if (!noexec.mounted()) GTEST_SKIP() << "cannot mount a noexec file system here (needs root)";
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, false);
  EXPECT_EQ(outcome.error, kNoRunningPrograms + place.supportDir.string());
  EXPECT_EQ(outcome.console, "");
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

// GitHub answers the "latest" address with a redirect to the release's own file.
TEST_F(EnsureDownloader, FollowsTheReleaseRedirect) {
  serveRelease(server, kNewBuild);
  server.route(kAssetPath, {302, "", {{"Location", "/download/v2099/yt-dlp_linux"}}});
  server.route("/download/v2099/yt-dlp_linux", {200, kNewBuild, {}});

  const Outcome outcome = ensure(place, false);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(readFile(place.target), kNewBuild);
}

TEST_F(EnsureDownloader, MissingReleaseFileStopsBeforeTheChecksumList) {
  installOld(place, fs::perms(0644));
  serveRelease(server, kNewBuild);
  server.route(kAssetPath, {404, "Not Found", {}});

  const Outcome outcome = ensure(place, false);
  EXPECT_EQ(outcome.error, "公式から取れませんでした");
  EXPECT_EQ(outcome.console, kNotice + "\n");
  EXPECT_EQ(server.requests(), std::vector<std::string>{kAssetPath});
  EXPECT_EQ(readFile(place.target), kOldBuild);
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

// What the checksum list says decides; every case starts from an old downloader that is not
// executable, so a call without force installs.
struct ListCase {
  const char* name;
  std::string list;  // "D" stands for the digest of the new build, "U" for it in upper case
  bool installs;
};

std::string withDigest(std::string list, const std::string& digest) {
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string result;
  for (char c : list) {
    if (c == 'D') {
      result += digest;
    } else if (c == 'U') {
      result += upper;
    } else {
      result += c;
    }
  }
  return result;
}

class ChecksumListCase : public EnsureDownloader, public testing::WithParamInterface<ListCase> {};

TEST_P(ChecksumListCase, InstallsOnlyOnAnExactMatch) {
  installOld(place, fs::perms(0644));
  serveRelease(server, kNewBuild);
  server.route(kSumsPath, {200, withDigest(GetParam().list, digestOf(kNewBuild)), {}});

  const Outcome outcome = ensure(place, false);
  if (GetParam().installs) {
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.console, kNotice + "\n" + kInstalled + "\n");
    EXPECT_EQ(readFile(place.target), kNewBuild);
    EXPECT_EQ(modeOf(place.target), fs::perms(0755));
  } else {
    EXPECT_EQ(outcome.error, kMismatch);
    EXPECT_EQ(outcome.console, kNotice + "\n");
    EXPECT_EQ(readFile(place.target), kOldBuild);
    EXPECT_EQ(modeOf(place.target), fs::perms(0644));
  }
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

const std::string kZeros(64, '0');

INSTANTIATE_TEST_SUITE_P(
    Lists, ChecksumListCase,
    testing::Values(
        ListCase{"Usual", "D  yt-dlp_linux\n", true},
        ListCase{"AmongOthers", kZeros + "  yt-dlp\nD  yt-dlp_linux\n" + kZeros + "  x.zip\n",
                 true},
        ListCase{"NoFinalLineFeed", "D  yt-dlp_linux", true},
        ListCase{"LeadingSpaces", "\n\n   D  yt-dlp_linux\n", true},
        ListCase{"FirstOfTwoWins", "D  yt-dlp_linux\n" + kZeros + "  yt-dlp_linux\n", true},
        ListCase{"FirstOfTwoIsWrong", kZeros + "  yt-dlp_linux\nD  yt-dlp_linux\n", false},
        ListCase{"UpperCase", "U  yt-dlp_linux\n", false},
        ListCase{"LongerNamesOnly", "D  yt-dlp_linux_aarch64\nD  yt-dlp_linux.zip\n", false},
        ListCase{"AsteriskBeforeName", "D *yt-dlp_linux\n", false},
        ListCase{"TabBeforeName", "D\tyt-dlp_linux\n", false},
        // A mirror that serves the list with CRLF line ends.
        ListCase{"CarriageReturn", "D  yt-dlp_linux\r\n", true},
        ListCase{"TrailingSpace", "D  yt-dlp_linux \n", false},
        ListCase{"ShortDigest", "D0  yt-dlp_linux\n", false}, ListCase{"Empty", "", false},
        ListCase{"HtmlErrorPage", "<!DOCTYPE html><html><body>Not Found</body></html>\n", false},
        ListCase{"NotText", "\xff\xfe\0\x01 yt-dlp_linux\n"s, false}),
    [](const testing::TestParamInfo<ListCase>& param) { return param.param.name; });

TEST_F(EnsureDownloader, ChecksumListIsReadWhateverItsStatus) {
  serveRelease(server, kNewBuild);
  server.route(kSumsPath, {500, digestOf(kNewBuild) + "  yt-dlp_linux\n", {}});

  EXPECT_EQ(ensure(place, false).error, "");
  EXPECT_EQ(readFile(place.target), kNewBuild);
}

TEST_F(EnsureDownloader, RefusedConnectionGivesTheWrappedMessage) {
  installOld(place, fs::perms(0644));
  int port = 0;
  {
    LocalHttpServer gone;
    port = gone.port();
  }
  place.releaseBase = "http://127.0.0.1:" + std::to_string(port) + "/";

  const Outcome outcome = ensure(place, false);
  // The cause in the words every download uses, then curl's own description.
  EXPECT_TRUE(
      outcome.error.starts_with(kWrapped + "サーバーにつながりませんでした。" + kTryAgain + "（"))
      << outcome.error;
  EXPECT_TRUE(outcome.error.ends_with("）")) << outcome.error;
  EXPECT_EQ(outcome.console, kNotice + "\n");
  EXPECT_EQ(readFile(place.target), kOldBuild);
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

TEST_F(EnsureDownloader, StalledTransferFailsInsteadOfHanging) {
  for (const char* stalled : {kAssetPath, kSumsPath}) {
    SCOPED_TRACE(stalled);
    LocalHttpServer release;
    serveRelease(release, kNewBuild);
    HttpResponse stall{200, std::string(100, 'x'), {}};
    stall.stall = true;
    release.route(stalled, stall);
    place.releaseBase = release.baseUrl();

    const Outcome outcome = ensure(place, false);
    EXPECT_TRUE(outcome.error.starts_with(kWrapped + "ダウンロードが止まったか、遅すぎました。" +
                                          kTryAgain))
        << outcome.error;
    // Given up by the place's own bound (a second), as curl's description tells, not by a
    // clock of the test's.
    EXPECT_NE(outcome.error.find("the last 1 seconds"), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(place.target));
    EXPECT_EQ(strays(place), std::vector<std::string>{});
  }
}

// Every transfer is bounded: a checksum list beyond its limit cannot be trusted and counts as
// not matching; an executable beyond its cap, or one that only trickles in, is given up with the
// wrapped message, as a stall is. Each case would install without its bound.
TEST_F(EnsureDownloader, TransfersBeyondTheirBoundsAreGivenUp) {
  const std::string build = "#!/bin/sh\n" + std::string(200, '#') + "\n";
  HttpResponse trickling{200, build, {}};
  trickling.trickle = std::chrono::milliseconds(20);  // about 50 bytes a second
  const std::string longList = digestOf(build) + "  yt-dlp_linux\n" + std::string(1 << 20, '\n');
  const struct {
    const char* name;
    const char* path;
    HttpResponse response;
    std::uintmax_t executableCap;
    std::string message;  // the whole message, or its beginning for the wrapped one
  } cases[] = {
      {"long list", kSumsPath, {200, longList, {}}, place.transfer.maxBytes, kMismatch},
      {"executable over its cap", kAssetPath, {200, build, {}}, build.size() - 1, kWrapped},
      {"trickling executable", kAssetPath, trickling, place.transfer.maxBytes, kWrapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer release;
    serveRelease(release, build);
    release.route(c.path, c.response);
    DownloaderPlace bounded = testPlace(dir.path(), release);
    bounded.transfer.maxBytes = c.executableCap;

    const Outcome outcome = ensure(bounded, false);
    EXPECT_TRUE(outcome.error.starts_with(c.message)) << outcome.error;
    EXPECT_FALSE(fs::exists(bounded.target));
    EXPECT_EQ(strays(bounded), std::vector<std::string>{});
  }
}

TEST_F(EnsureDownloader, SupportFolderThatCannotBeMadeGivesTheWrappedMessage) {
  writeFile(dir / "file", "a file where a folder should be");
  place.supportDir = dir / "file" / "sorafumi";
  place.target = place.supportDir / kTestAsset;
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, false);
  EXPECT_TRUE(outcome.error.starts_with(kWrapped)) << outcome.error;
  EXPECT_FALSE(outcome.otherError);
}

// When the verified file cannot be put in place, nothing of the download stays behind.
TEST_F(EnsureDownloader, FailedRenameRemovesTheDownload) {
  fs::create_directories(place.target / "in the way");
  serveRelease(server, kNewBuild);

  const Outcome outcome = ensure(place, false);
  EXPECT_TRUE(outcome.error.starts_with(kWrapped)) << outcome.error;
  EXPECT_TRUE(fs::is_directory(place.target / "in the way"));
  EXPECT_EQ(strays(place), std::vector<std::string>{});
}

TEST(DownloaderPlace, IsTheProgramsOwnPlace) {
  TempDir dir;
  const sorafumi::Settings settings = testSettings(dir.path());
  const DownloaderPlace place = downloaderPlace(settings);
  EXPECT_EQ(place.supportDir, settings.supportDir);
  EXPECT_EQ(place.target, settings.supportDir / place.assetName);
#if defined(__APPLE__)
  EXPECT_EQ(place.assetName, "yt-dlp_macos");
#else
  EXPECT_TRUE(place.assetName == "yt-dlp_linux" || place.assetName == "yt-dlp_linux_aarch64")
      << place.assetName;
#endif
}

TEST(DownloaderPlace, ReleaseBaseFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* base;
  };
  for (const Case& c :
       std::vector<Case>{{nullptr, "https://github.com/yt-dlp/yt-dlp/"},
                         {"", "https://github.com/yt-dlp/yt-dlp/"},
                         {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
                         {"https://mirror.example/yt", "https://mirror.example/yt/"}}) {
    std::map<std::string, std::string> env = {{"HOME", "/h"}};
    if (c.value) env["SORAFUMI_RELEASE_BASE"] = c.value;
    const auto settings = sorafumi::settingsFrom(environment(env), [] { return "/acct"; });
    EXPECT_EQ(downloaderPlace(settings).releaseBase, c.base) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
