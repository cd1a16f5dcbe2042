#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "util/temporary_file.h"

namespace sorafumi::util {

// HTTP GET with the rules every download of the program follows:
// - the url is https, or http on a loopback host (127.0.0.0/8, localhost, [::1]) for servers
//   that tests run on this machine; any other url fails before anything is sent;
// - redirects are followed to https only (to http as well when the url itself is loopback http);
// - certificates and host names are checked;
// - a transfer that makes no progress for `stallLimit` fails instead of hanging; connecting
//   counts as a transfer too.
// Transport errors throw std::runtime_error with curl's readable description.

// How long a transfer may go without progress. Long enough for a slow mobile line, short enough
// that a dead server does not hold the user for ever.
inline constexpr std::chrono::seconds kStallLimit{60};

// Downloads `url` into `file`, appending to what it holds. Returns the final HTTP status, 0
// when the response was not HTTP. The body is stored whatever the status is. A file that
// cannot be written throws std::system_error.
long downloadToFile(const std::string& url, TemporaryFile& file,
                    std::chrono::seconds stallLimit = kStallLimit);

// Same rules; the whole body of the final response, whatever its status.
std::string downloadToMemory(const std::string& url, std::chrono::seconds stallLimit = kStallLimit);

// The start of the name of a file being downloaded as `name`, and whether `fileName` is one:
// such files are temporary, and ones left by a run that was killed can be found again.
std::string partialDownloadPrefix(const std::string& name);
bool isPartialDownloadName(const std::string& fileName);

// True when `url` is http(s) to 127.0.0.0/8, localhost or [::1]: the rule that lets plain
// http through above.
bool isLoopbackUrl(const std::string& url);

}  // namespace sorafumi::util
