#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/http_download.h"

namespace sorafumi {

// A published file that the program downloads and keeps only when it is the very file
// published: the speech models, the downloader.
struct PublishedFile {
  std::string url{};
  // Where it is kept. Its folder must exist; the download lands beside it, in a partial file
  // (util::partialDownloadPrefix of its name) that is locked while it lives and removed on
  // every way out but success, and the live line shows the transfer under its name.
  std::filesystem::path destination{};
  // The published size, when it is known in advance: a body of any other size is not the file,
  // and a longer one is cut off at once.
  std::optional<std::uintmax_t> size{};
  // The published SHA-256 in lowercase hexadecimal; asked only once the file has come with
  // HTTP status 200, so that it may be fetched then (a checksum list). Empty: none is known,
  // and no file matches.
  std::function<std::string()> sha256{};
  // The kept file's permission bits: under the umask, or exactly when `exactMode` (a program
  // that must run whatever the umask).
  mode_t mode = 0644;
  bool exactMode = false;
};

// A download that arrived but is not kept: the server answered with another status than 200,
// or the file is not the published one.
class RejectedDownload : public std::runtime_error {
 public:
  explicit RejectedDownload(long status);  // the final HTTP status, 0 when the answer was not HTTP
  RejectedDownload();                      // not the published file
  bool mismatch() const { return status_ == kMismatch; }
  long status() const { return status_; }

 private:
  static constexpr long kMismatch = -1;
  long status_;
};

// Downloads `file` within `options` and puts it at its destination in one step, only when the
// final status is 200 and its size and SHA-256 are the published ones. Throws
// util::TransferError when the transfer fails (its cause in words: transferCause()),
// RejectedDownload, whatever `file.sha256` throws, and std::system_error when the file cannot
// be written, read or kept; the destination is then untouched.
void downloadVerified(const PublishedFile& file, const util::TransferOptions& options);

// Why a transfer failed, in the user's words, with what they can do and, in parentheses,
// curl's own description for those who look it up: one wording for every download.
std::string transferCause(const util::TransferError& error);

}  // namespace sorafumi
