#include "download/fetch_from_link.h"

#include <chrono>
#include <system_error>

#include "common/failure.h"
#include "common/hms.h"
#include "common/say.h"
#include "common/status_line.h"
#include "download/chrome_profiles.h"
#include "download/ytdlp_output.h"
#include "proc/child_process.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::download {

namespace {

#if defined(__APPLE__)
constexpr const char* kPermissionHint =
    "  （Mac から「キーチェーン」の許可を求められたら、Macのパスワードを入れて「常に許可」を押して"
    "ください）";
#else
constexpr const char* kPermissionHint =
    "  （パスワードの保管庫（キーリング）の許可を求められたら、許可してください）";
#endif

// yt-dlp reads the whole -o value as a template, in which "%" starts a field; doubling it keeps
// a folder such as "100%" or "%(id)s" literal.
std::string templateLiteral(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// yt-dlp runs with its own progress off (its output is read for the saved path), so the live
// line can only tell that the download goes on, and for how long.
proc::Result captureShowingTime(const std::string& downloader,
                                const std::vector<std::string>& arguments,
                                std::chrono::steady_clock::time_point started) {
  const LiveStatus live([started] {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    return "  音声を保存しています（経過 " + hms(spent.count()) + "）";
  });
  return proc::capture(downloader, arguments);
}

std::string folderWithoutTrailingSlash(const fs::path& folder) {
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text == "/" ? std::string() : text;
}

// The message of a link that could not be saved, the reason on its last line.
std::string linkFailureText(const std::string& reason) {
  return "リンクから保存できませんでした。\n"
         "  ・インスタなどは、Chrome でそのサイトにログインしておく必要があります\n"
         "  ・鍵アカウントや消された投稿は保存できません\n"
         "  ・急に保存できなくなったときは、道具を最新にすると直ることがあります（sorafumi "
         "--update-downloader）\n"
         "  （詳しい理由：" +
         reason + "）";
}

// The arguments of a plain attempt; a cookie attempt puts "--cookies-from-browser" and
// "chrome:" + profile in front of them. The saved file is named from the title and the id, each
// cut to 60 bytes, so that the name stays within what file systems accept (a direct link to a
// file takes its whole name as both).
std::vector<std::string> downloadArguments(const std::string& link, const fs::path& outDir) {
  return {"-f",
          "bestaudio[ext=m4a]/bestaudio/best",
          "--no-playlist",
          "--no-progress",
          "--no-simulate",
          "--print",
          "after_move:filepath",
          "-o",
          templateLiteral(folderWithoutTrailingSlash(outDir)) + "/%(title).60B [%(id).60B].%(ext)s",
          link};
}

}  // namespace

fs::path fetchFromLink(const std::string& link, const fs::path& outDir,
                       const fs::path& downloaderPath, const fs::path& chromeDir) {
  const std::string downloader = downloaderPath.string();
  fs::create_directories(outDir);
  say("▶ リンクから音声を保存しています：" + link);

  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> arguments = downloadArguments(link, outDir);
  proc::Result latest = captureShowingTime(downloader, arguments, started);
  // Why the link failed: the latest attempt's reason, unless a login attempt failed only
  // because the browser's cookies could not be read (no Chrome on the machine, say); then the
  // latest attempt that reached the link tells it.
  std::string reason = failureReason(latest.err);
  if (!latest.ok) {
    // A cause that no login mends is said as it is, without trying the browser's logins.
    if (const std::optional<std::string> cause = causeNoLoginMends(reason))
      throw Failure("リンクから保存できませんでした：" + *cause + "\n  （詳しい理由：" + reason +
                    "）");
    say("  ログインが必要なようなので、Chrome のログインを使って保存し直します");
    say(kPermissionHint);
    for (const std::string& profile : chromeProfiles(chromeDir)) {
      std::vector<std::string> withCookies = {"--cookies-from-browser", "chrome:" + profile};
      withCookies.insert(withCookies.end(), arguments.begin(), arguments.end());
      latest = captureShowingTime(downloader, withCookies, started);
      const std::string attempt = failureReason(latest.err);
      if (latest.ok || !cookiesUnreadable(attempt)) reason = attempt;
      if (latest.ok) break;
    }
  }

  const std::string path = savedPath(latest.out);
  std::error_code error;
  if (latest.ok && !path.empty() && fs::exists(path, error)) {
    say("  保存しました：" + path);
    return path;
  }
  throw Failure(linkFailureText(reason));
}

}  // namespace sorafumi::download
