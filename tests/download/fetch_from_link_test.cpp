/*
 * Checks how fetchFromLink runs the downloader and reads its answers, using a script in the
 * downloader's place. Before a fetch, a test gives the script numbered answers: exit status,
 * stdout and stderr for the first run, the second and so on. fetch() then installs the script
 * through ensureDownloader and calls fetchFromLink. Afterwards the test compares the saved path or
 * failure, the console lines, the number of runs and the arguments of each. The version check made
 * during installation does not count as a run.
 */
#include "download/fetch_from_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/http_server.h"
#include "support/release_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Holds "?" and "&", which a shell would act on, so the recorded arguments also show that the link
// arrives whole.
const std::string kLink = "https://example.com/watch?v=abc&list=x";
const std::string kStart = "▶ リンクから音声を保存しています：" + kLink;
// Printed together with the next line once, before the first login attempt, however many profiles
// follow.
const std::string kHint1 = "  ログインが必要なようなので、Chrome のログインを使って保存し直します";
const std::string kHint2 =
    "  （パスワードの保管庫（キーリング）の許可を求められたら、許可してください）";

// The expected arguments in their exact order, with the output template at index 8 and the link
// last. The folder goes in as it is, so this fits only folders without "%" and without a trailing
// slash.
std::vector<std::string> baseArguments(const fs::path& outDir) {
  return {"-f",
          "bestaudio[ext=m4a]/bestaudio/best",
          "--no-playlist",
          "--no-progress",
          "--no-simulate",
          "--print",
          "after_move:filepath",
          "-o",
          outDir.string() + "/%(title).60B [%(id).60B].%(ext)s",
          kLink};
}

// A login attempt differs from the plain one only by the two arguments put in front.
std::vector<std::string> cookieArguments(const std::string& profile, const fs::path& outDir) {
  std::vector<std::string> args = {"--cookies-from-browser", "chrome:" + profile};
  for (const std::string& arg : baseArguments(outDir)) args.push_back(arg);
  return args;
}

struct Outcome {
  std::vector<std::string> console;
  fs::path saved;
  std::string failure;  // the Failure's message; empty when none was thrown
};

// The stand-in is installed the way the real downloader is: from the local release area, with
// its real checksum.
class FetchFromLink : public testing::Test {
 protected:
  // Runs after the members are built, so the script's final text is what gets served. A test may
  // still replace a route before it calls fetch().
  void SetUp() override { serveRelease(server, standIn.script()); }

  // Catches a Failure only; other exceptions reach the test. The saved path stays empty when the
  // fetch fails.
  Outcome fetch(const fs::path& outDir) {
    Outcome outcome;
    testing::internal::CaptureStdout();
    try {
      // As the driver does: the downloader first, then the link.
      outcome.saved = fetchFromLink(kLink, outDir, ensureDownloader(place), chrome);
    } catch (const Failure& failure) {
      outcome.failure = failure.message();
    }
    outcome.console = linesOf(testing::internal::GetCapturedStdout());
    // Installing is the installer's business; these tests look at what follows it.
    std::erase_if(outcome.console, [](const std::string& line) {
      // Only the first fetch of a test installs and prints these lines. Dropping them gives the
      // same console whether or not the script was already there.
      return line.starts_with("リンクから保存する道具を、") || line == "  入れました";
    });
    return outcome;
  }

  // An audio file that a run "saved".
  fs::path savedFile(const std::string& name = "Title [abc].m4a") {
    fs::create_directories(out);
    writeFile(out / name, "audio");
    return out / name;
  }

  // Must stay first: the members below take their paths from it, and members are built in the
  // order of declaration.
  TempDir dir;
  LocalHttpServer server;
  StandIn standIn{dir / "stand-in"};
  DownloaderPlace place = testPlace(dir.path(), server);
  // Not created here, so a test without profile folders runs as on a machine without Chrome.
  fs::path chrome = dir / "chrome";
  fs::path out = dir / "out";
};

// The whole message around a reason. An empty reason leaves the brackets in place with nothing
// after the colon.
std::string failureText(const std::string& reason) {
  return "リンクから保存できませんでした。\n"
         "  ・インスタなどは、Chrome でそのサイトにログインしておく必要があります\n"
         "  ・鍵アカウントや消された投稿は保存できません\n"
         "  ・急に保存できなくなったときは、道具を最新にすると直ることがあります（sorafumi "
         "--update-downloader）\n"
         "  （詳しい理由：" +
         reason + "）";
}

TEST_F(FetchFromLink, PlainAttemptThatSavesAFile) {
  const fs::path file = savedFile();
  // The path is taken from the last line that is not blank, so the information line before it is
  // ignored.
  standIn.answer(1, 0, "[info] something\n" + file.string() + "\n");

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.saved, file);
  EXPECT_EQ(outcome.console,
            (std::vector<std::string>{kStart, "  保存しました：" + file.string()}));
  ASSERT_EQ(standIn.runs(), 1);
  EXPECT_EQ(standIn.arguments(1), baseArguments(out));
}

TEST_F(FetchFromLink, BlankAndSpaceOnlyLinesAfterThePathAreSkipped) {
  const fs::path file = savedFile("  spaced name [abc].m4a");
  // The path itself keeps its spaces; lines of blanks, tabs and ideographic spaces are no path.
  standIn.answer(1, 0, file.string() + "\n\n   \n\t\n\u3000\n");

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.saved, file);
}

TEST_F(FetchFromLink, SuccessWithoutAnExistingFileIsAFailureWithoutCookieAttempts) {
  standIn.answer(1, 0, (out / "never written.m4a").string() + "\n", "WARNING: odd\n");

  const Outcome outcome = fetch(out);
  // With no ERROR line in stderr, the warning serves as the reason. Where both occur, the ERROR
  // line is preferred, even if a warning comes after it.
  EXPECT_EQ(outcome.failure, failureText("WARNING: odd"));
  EXPECT_EQ(outcome.console, std::vector<std::string>{kStart});
  // Exit status 0 means the link was reached, so no login is tried even though the file is
  // missing.
  EXPECT_EQ(standIn.runs(), 1);
}

TEST_F(FetchFromLink, SuccessWithoutAPathIsAFailure) {
  standIn.answer(1, 0, "  \n");

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, failureText(""));
  EXPECT_EQ(standIn.runs(), 1);
}

TEST_F(FetchFromLink, ProfilesAreTriedDefaultFirstThenInNaturalOrder) {
  // Plain text order would put "Profile 10" before "Profile 2"; the expected order goes by the
  // number. The guest and system folders and the file "Local State" must not be tried, which
  // leaves three login attempts after the plain one.
  for (const char* entry :
       {"Profile 10", "Default", "Guest Profile", "Profile 2", "System Profile"}) {
    fs::create_directories(chrome / entry);
  }
  writeFile(chrome / "Local State", "{}");
  standIn.answer(1, 1, "", "ERROR: [generic] login required\n");
  standIn.answer(2, 1, "", "ERROR: first profile\n");
  standIn.answer(3, 1, "", "ERROR: second profile\n");
  standIn.answer(4, 1, "", "ERROR: Unable to download\nWARNING: cookies are old\n");

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, failureText("ERROR: Unable to download"));
  EXPECT_EQ(outcome.console, (std::vector<std::string>{kStart, kHint1, kHint2}));
  ASSERT_EQ(standIn.runs(), 4);
  EXPECT_EQ(standIn.arguments(1), baseArguments(out));
  EXPECT_EQ(standIn.arguments(2), cookieArguments("Default", out));
  EXPECT_EQ(standIn.arguments(3), cookieArguments("Profile 2", out));
  EXPECT_EQ(standIn.arguments(4), cookieArguments("Profile 10", out));
}

TEST_F(FetchFromLink, CookieAttemptsStopAtTheFirstSuccess) {
  for (const char* entry : {"Profile 10", "Default", "Profile 2"}) {
    fs::create_directories(chrome / entry);
  }
  const fs::path file = savedFile();
  standIn.answer(1, 1, "", "ERROR: login required\n");
  standIn.answer(2, 1, "", "ERROR: not this one\n");
  // Run 1 is the plain attempt, run 2 Default and run 3 Profile 2. Profile 10 would be run 4,
  // which must not happen.
  standIn.answer(3, 0, file.string() + "\n");

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.saved, file);
  EXPECT_EQ(outcome.console,
            (std::vector<std::string>{kStart, kHint1, kHint2, "  保存しました：" + file.string()}));
  ASSERT_EQ(standIn.runs(), 3);
  EXPECT_EQ(standIn.arguments(3), cookieArguments("Profile 2", out));
}

TEST_F(FetchFromLink, WithoutAChromeFolderDefaultIsTriedOnce) {
  standIn.answer(1, 1, "", "ERROR: login required\n");
  standIn.answer(2, 1, "", "");

  const Outcome outcome = fetch(out);
  // The login attempt wrote nothing to stderr, and that empty reason replaces the "login required"
  // of the plain attempt.
  EXPECT_EQ(outcome.failure, failureText(""));
  EXPECT_TRUE(outcome.failure.ends_with("  （詳しい理由：）"));
  ASSERT_EQ(standIn.runs(), 2);
  EXPECT_EQ(standIn.arguments(2), cookieArguments("Default", out));
}

// A login attempt that fails only because the browser's cookies cannot be read says nothing
// about the link: the reason shown is the latest one that does.
TEST_F(FetchFromLink, CookiesThatCannotBeReadDoNotHideWhyTheLinkFailed) {
  for (const char* entry : {"Default", "Profile 1", "Profile 2"}) {
    fs::create_directories(chrome / entry);
  }
  const std::string noDatabase = "ERROR: could not find chrome cookies database in \"" +
                                 (chrome / "Profile 2").string() + "\"\n";
  const struct {
    const char* name;
    std::vector<std::string> errs;  // of the plain attempt and the three login attempts
    std::string reason;
  } cases[] = {
      {"no profile can be read",
       {"ERROR: login required\n", noDatabase, noDatabase, noDatabase},
       "ERROR: login required"},
      {"one profile reached the link",
       {"ERROR: login required\n", "ERROR: HTTP Error 403: Forbidden\n", noDatabase, noDatabase},
       "ERROR: HTTP Error 403: Forbidden"},
      {"the last profile reached the link",
       {"ERROR: login required\n", noDatabase, noDatabase, "ERROR: private video\n"},
       "ERROR: private video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script's count goes on across the cases, so each case numbers its four answers from
    // here: 1 to 4, then 5 to 8, then 9 to 12.
    const int before = standIn.runs();
    for (int run = 1; run <= 4; ++run) {
      standIn.answer(before + run, 1, "", c.errs[static_cast<size_t>(run - 1)]);
    }
    EXPECT_EQ(fetch(out).failure, failureText(c.reason));
  }
}

// A link that fails for a cause no login mends (its host not found, the connection refused, no
// such page) says that cause in the user's words, with yt-dlp's own line after it, and no login
// is tried.
TEST_F(FetchFromLink, ACauseNoLoginMendsIsSaidWithoutLoginAttempts) {
  // With a profile present a login attempt would be possible, so the single run shows that it was
  // left out on purpose.
  fs::create_directories(chrome / "Default");
  const std::string reason =
      "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found";
  standIn.answer(1, 1, "", reason + "\n");
  EXPECT_EQ(fetch(out).failure,
            "リンクから保存できませんでした：ページが見つかりません（HTTP 404。リンクが正しいか確"
            "かめてください）\n  （詳しい理由：" +
                reason + "）");
  EXPECT_EQ(standIn.runs(), 1);
}

TEST_F(FetchFromLink, MissingOutputFolderAndParentAreCreated) {
  out = dir / "new" / "parent" / "out";
  // The reported path is taken as it stands, even though it lies outside the output folder.
  writeFile(dir / "elsewhere.m4a", "audio");
  standIn.answer(1, 0, (dir / "elsewhere.m4a").string() + "\n");

  EXPECT_EQ(fetch(out).saved, dir / "elsewhere.m4a");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(standIn.arguments(1), baseArguments(out));
}

// A "%" in the folder reaches the downloader doubled, so that its template reads it literally;
// a trailing slash is not doubled either.
TEST_F(FetchFromLink, PercentInTheFolderIsEscapedForTheTemplate) {
  // Each "%" is doubled on its own, so "a%%b" becomes "a%%%%b". The root folder becomes an empty
  // string, because the template brings its own slash and would otherwise start with two.
  const struct {
    fs::path folder;
    std::string inTemplate;
  } cases[] = {
      {dir / "100%", (dir / "100%%").string()},
      {dir / "%(id)s", (dir / "%%(id)s").string()},
      {dir / "a%%b", (dir / "a%%%%b").string()},
      {dir.path().string() + "/trailing/", (dir / "trailing").string()},
      {"/", ""},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // A success that names no file: one attempt, whose arguments are the plain ones.
    standIn.answer(++run, 0, "\n");
    fetch(c.folder);
    // Must hold before the arguments of this run are read, and shows that no login attempt
    // followed.
    ASSERT_EQ(standIn.runs(), run);
    EXPECT_EQ(standIn.arguments(run)[8], c.inTemplate + "/%(title).60B [%(id).60B].%(ext)s");
  }
}

TEST_F(FetchFromLink, InstallerFailureComesFirstAndUnchanged) {
  server.route(kAssetPath, {404, "", {}});

  const Outcome outcome = fetch(out);
  EXPECT_EQ(outcome.failure, "公式から取れませんでした");
  // ensureDownloader is evaluated as an argument, before fetchFromLink starts, so its failure
  // comes before the output folder is made.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(standIn.runs(), 0);
}

TEST_F(FetchFromLink, OutputFolderThatCannotBeMadeIsThePlatformsError) {
  writeFile(dir / "file", "x");
  // Captures the output itself, since fetch() handles only a Failure and the expected exception is
  // another type.
  testing::internal::CaptureStdout();
  // Installed outside the EXPECT_THROW, so the exception can only come from fetchFromLink.
  const fs::path downloader = ensureDownloader(place);
  EXPECT_THROW(fetchFromLink(kLink, dir / "file" / "out", downloader, chrome),
               fs::filesystem_error);
  const std::vector<std::string> console = linesOf(testing::internal::GetCapturedStdout());
  // The folder is made before the start is announced, so a failure here leaves no start line.
  EXPECT_EQ(std::count(console.begin(), console.end(), kStart), 0);
  EXPECT_EQ(standIn.runs(), 0);
}

}  // namespace
