#include "download/ytdlp_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace sorafumi::download;

namespace {

TEST(FailureReason, PicksTheLastErrorLineElseTheLastLine) {
  struct Case {
    const char* err;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"ERROR: first\nWARNING: later\n", "ERROR: first"},
           {"ERROR: one\n\nERROR: two\nplain\n", "ERROR: two"},
           {"x ERROR y\n", "x ERROR y"},
           {"error: lower case\nlast line\n", "last line"},
           {"only line", "only line"},
           {"  ERROR: kept as is  \n", "  ERROR: kept as is  "},
           {"ERROR: a\n   \n", "ERROR: a"},
           {"first\n   \n", "   "},
           {"", ""},
           {"\n\n", ""},
       }) {
    EXPECT_EQ(failureReason(c.err), c.reason) << c.err;
  }
}

// What yt-dlp says when it cannot read a browser's cookies, against what it says of a link.
TEST(CookiesUnreadable, TellsALoginAttemptsOwnFailureFromTheLinks) {
  for (const char* own : {
           "FileNotFoundError: could not find chrome cookies database in \"/h/.config/"
           "google-chrome/Default\"",
           "ERROR: could not find chrome cookies database in \"/h/.config/google-chrome/Default\"",
           "yt_dlp.cookies.CookieLoadError: failed to load cookies",
           "ERROR: failed to read from keyring",
           "ERROR: kwallet-query command not found",
           "ERROR: could not find local state file",
       }) {
    EXPECT_TRUE(cookiesUnreadable(own)) << own;
  }
  for (const char* ofTheLink : {
           "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found",
           "ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use --cookies-from-browser "
           "or --cookies for the authentication",
           "ERROR: [instagram] x: Requested content is not available, rate-limit reached or login "
           "required",
           "",
       }) {
    EXPECT_FALSE(cookiesUnreadable(ofTheLink)) << ofTheLink;
  }
}

// yt-dlp's lines for causes that no login mends, as Debian's yt-dlp prints them, are told
// apart from those a login may mend.
TEST(CauseNoLoginMends, NamesTheCauseOnlyWhereNoLoginHelps) {
  const std::string lead = "ERROR: [generic] None: Unable to download webpage: ";
  const struct {
    std::string reason;
    std::optional<std::string> cause;
  } cases[] = {
      {lead + "<urlopen error [Errno -2] Name or service not known>",
       "サーバーの名前が見つかりません（リンクのつづりと、ネットへのつながりを確かめてください）"},
      {lead + "<urlopen error [Errno 111] Connection refused>",
       "サーバーにつながりません（接続を断られました。リンクのつづりを確かめてください）"},
      {lead + "HTTP Error 404: File not found",
       "ページが見つかりません（HTTP 404。リンクが正しいか確かめてください）"},
      {lead + "HTTP Error 410: Gone", "ページはもうありません（HTTP 410）"},
      {"ERROR: Unsupported URL: https://example.com/",
       "このリンクからは音声を保存できません（yt-dlp の読めないページです）"},
      {lead + "HTTP Error 403: Forbidden", std::nullopt},
      {"ERROR: [youtube] x: Private video. Sign in if you've been granted access", std::nullopt},
      {"ERROR: [instagram] x: login required", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(causeNoLoginMends(c.reason), c.cause);
  }
}

TEST(SavedPath, IsTheLastLineWithTextUntrimmed) {
  struct Case {
    const char* out;
    const char* path;
  };
  for (const Case& c : std::vector<Case>{
           {"/a/b.m4a\n", "/a/b.m4a"},
           {"/a/first.m4a\n/a/second.m4a\n", "/a/second.m4a"},
           {"/a/b.m4a\n \t \n\n", "/a/b.m4a"},
           {" /a/b.m4a \n", " /a/b.m4a "},
           {"/a/b.m4a", "/a/b.m4a"},
           {"", ""},
           {"  \n\t\n", ""},
       }) {
    EXPECT_EQ(savedPath(c.out), c.path) << c.out;
  }
}

}  // namespace
