#include "download/ytdlp_output.h"

#include <vector>

#include "util/text.h"

namespace sorafumi::download {

std::string savedPath(std::string_view out) {
  const std::vector<std::string> lines = util::nonEmptyLines(out);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!util::trimWhitespace(*line).empty()) return *line;
  }
  return {};
}

std::string failureReason(std::string_view err) {
  const std::vector<std::string> lines = util::nonEmptyLines(err);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->find("ERROR") != std::string::npos) return *line;
  }
  return lines.empty() ? std::string() : lines.back();
}

bool cookiesUnreadable(std::string_view reason) {
  // yt-dlp's own words when it reads a browser's cookies (yt_dlp/cookies.py), in the releases
  // that name the cause and in older ones that end with the exception's text.
  static constexpr std::string_view kMarks[] = {
      "cookies database", "failed to load cookies",   "keyring", "kwallet", "secretstorage",
      "local state file", "does not support profiles"};
  const std::string lower = util::asciiLower(reason);
  for (std::string_view mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> causeNoLoginMends(std::string_view reason) {
  // yt-dlp's words, or those of the Python errors it passes on, for each cause.
  static const struct {
    std::string_view marks[6];
    const char* cause;
  } kCauses[] = {
      {{"name or service not known", "temporary failure in name resolution",
        "nodename nor servname", "failed to resolve", "getaddrinfo failed",
        "no address associated with hostname"},
       "サーバーの名前が見つかりません（リンクのつづりと、ネットへのつながりを確かめてください）"},
      {{"connection refused"},
       "サーバーにつながりません（接続を断られました。リンクのつづりを確かめてください）"},
      {{"http error 404"}, "ページが見つかりません（HTTP 404。リンクが正しいか確かめてください）"},
      {{"http error 410"}, "ページはもうありません（HTTP 410）"},
      {{"unsupported url"}, "このリンクからは音声を保存できません（yt-dlp の読めないページです）"},
  };
  const std::string lower = util::asciiLower(reason);
  for (const auto& each : kCauses) {
    for (std::string_view mark : each.marks) {
      if (!mark.empty() && lower.find(mark) != std::string::npos) return each.cause;
    }
  }
  return std::nullopt;
}

}  // namespace sorafumi::download
