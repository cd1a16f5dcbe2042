#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "util/temporary_file.h"

namespace sorafumi::util {

// HTTP GET with the rules every download of the program follows:
// - the url is https, or http on a loopback host (127.0.0.0/8, localhost, [::1]) for servers
//   that tests run on this machine; any other url fails before anything is sent;
// - redirects are followed to https only (to http as well when the url itself is loopback http);
// - certificates and host names are checked;
// - a transfer that stays below `TransferOptions::slowBytesPerSecond` for `slowTime` fails
//   instead of crawling or hanging (a stall is the slowest case); connecting may take no
//   longer than `slowTime` either;
// - a body longer than `TransferOptions::maxBytes` is cut off and fails.
// Transport errors throw TransferError with curl's readable description.

// Bounds of one transfer, and how the program names itself. The default bounds suit a slow
// mobile line and keep a dead or crawling server from holding the user for ever; tests shorten
// them.
struct TransferOptions {
  std::chrono::seconds slowTime{60};
  long slowBytesPerSecond = 1024;
  std::uintmax_t maxBytes = std::numeric_limits<std::uintmax_t>::max();
  std::string userAgent;  // none sent when empty
};

// A transfer that failed, with what went wrong as far as the program tells causes apart;
// what() is curl's own description (or ours for tooLarge).
class TransferError : public std::runtime_error {
 public:
  enum class Kind { noConnection, unknownHost, certificate, stalled, tooLarge, other };
  TransferError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Told the bytes received so far and the bytes in all (0 while unknown), as the transfer goes.
using TransferProgress = std::function<void(std::uintmax_t received, std::uintmax_t total)>;

// Downloads `url` into `file`, appending to what it holds. Returns the final HTTP status, 0
// when the response was not HTTP. The body is stored whatever the status is. A file that
// cannot be written throws its std::system_error; an exception from `progress` stops the
// transfer and goes on unchanged. A libcurl that refuses an option the rules need throws
// std::runtime_error before anything is sent.
long downloadToFile(const std::string& url, TemporaryFile& file,
                    const TransferOptions& options = {}, const TransferProgress& progress = {});

// Same rules; the whole body of the final response, whatever its status, which goes to
// `status` where given.
std::string downloadToMemory(const std::string& url, const TransferOptions& options = {},
                             long* status = nullptr);

// The start of the name of a file being downloaded as `name` (a TemporaryFile with this prefix
// and no suffix), and whether `fileName` is one: such files are temporary, and ones left by a
// run that was killed can be found again.
std::string partialDownloadPrefix(const std::string& name);
bool isPartialDownloadName(const std::string& fileName);

}  // namespace sorafumi::util
