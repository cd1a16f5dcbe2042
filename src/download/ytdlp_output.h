#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorafumi::download {

// What the program reads from yt-dlp's output.

// The saved file's path in a download's standard output (it is run with
// "--print after_move:filepath"): the last line that is not empty after trimming spaces and
// tabs, untrimmed. Empty when there is none.
std::string savedPath(std::string_view out);

// Why a run failed, from its standard error: the last line containing "ERROR", else the last
// non-empty line, else empty; unchanged.
std::string failureReason(std::string_view err);

// Whether `reason` (a failureReason()) says that the browser's cookies could not be read (no
// profile, no cookie database, the keyring refused): a failure of the login attempt itself,
// which tells nothing about the link.
bool cookiesUnreadable(std::string_view reason);

// What `reason` (a failureReason()) says went wrong, in the user's words, where no login could
// mend it: the host is not found, the connection is refused, the page is not there (HTTP 404 or
// 410), or yt-dlp cannot read the site at all. Nothing for any other reason: a private video, a
// login wall and causes not known here are left to the attempts with the browser's login.
std::optional<std::string> causeNoLoginMends(std::string_view reason);

}  // namespace sorafumi::download
