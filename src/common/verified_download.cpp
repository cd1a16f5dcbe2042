/*
 * The transfer writes into a partial file in the destination's folder, and that file takes the
 * destination's name only once the status, size, digest and permission steps have passed, in that
 * order. A step that fails throws, so `partial` is destroyed without being kept. Callers see
 * either the transfer's own error, which transferCause() puts into words, or a RejectedDownload.
 */
#include "common/verified_download.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/status_line.h"
#include "common/transfer_status.h"
#include "util/errno_error.h"
#include "util/sha256.h"
#include "util/temporary_file.h"

namespace fs = std::filesystem;

namespace sorafumi {

namespace {

std::string causeOf(util::TransferError::Kind kind) {
  constexpr const char* kTryAgain = "ネットにつながっているか確かめて、もう一度実行してください";
  switch (kind) {
    case util::TransferError::Kind::noConnection:
      return std::string("サーバーにつながりませんでした。") + kTryAgain;
    case util::TransferError::Kind::unknownHost:
      return std::string("サーバーの名前が見つかりませんでした。") + kTryAgain;
    case util::TransferError::Kind::certificate:
      return "安全な接続を確かめられませんでした（証明書の問題）。パソコンの日付と時刻が合っている"
             "か、"
             "会社などのネットワークが通信を書き換えていないか確かめてください";
    case util::TransferError::Kind::stalled:
      return std::string("ダウンロードが止まったか、遅すぎました。") + kTryAgain;
    default:
      return std::string("通信がうまくいきませんでした。") + kTryAgain;
  }
}

// The size goes first because it is cheap to ask, while the digest has to read the whole file. An
// empty expected digest ends the comparison before any hashing.
bool matches(const PublishedFile& file, const util::TemporaryFile& partial) {
  if (file.size && fs::file_size(partial.path()) != *file.size) return false;
  const std::string expected = file.sha256();
  return !expected.empty() && expected == util::sha256Hex(partial.fd(), partial.path());
}

}  // namespace

RejectedDownload::RejectedDownload(long status)
    : std::runtime_error("the server answered with HTTP status " + std::to_string(status)),
      status_(status) {}

RejectedDownload::RejectedDownload()
    : std::runtime_error("the download is not the published file"), status_(kMismatch) {}

void downloadVerified(const PublishedFile& file, const util::TransferOptions& options) {
  const std::string name = file.destination.filename().string();
  // With `exactMode` the file starts at 0600, so content not yet checked has no execute bit.
  util::TemporaryFile partial(file.destination.parent_path(), util::partialDownloadPrefix(name), "",
                              file.exactMode ? 0600 : file.mode);
  util::TransferOptions limits = options;
  // A longer body then fails as tooLarge, which becomes a mismatch below; without a published size
  // the caller's own limit stands and tooLarge goes on as a transfer error.
  if (file.size) limits.maxBytes = *file.size;
  long status = 0;
  try {
    status = util::downloadToFile(file.url, partial, limits, liveTransferStatus(name));
  } catch (const util::TransferError& error) {
    // Longer than the published file: it cannot be that file.
    if (file.size && error.kind() == util::TransferError::Kind::tooLarge) throw RejectedDownload();
    throw;
  }
  clearStatus();
  if (status != 200) throw RejectedDownload(status);
  if (!matches(file, partial)) throw RejectedDownload();
  // fchmod() sets the bits regardless of the umask, and comes before keepAs() so that the
  // destination does not appear with the provisional 0600.
  if (file.exactMode && ::fchmod(partial.fd(), file.mode) != 0) {
    util::throwErrno(partial.path());
  }
  partial.keepAs(file.destination);
}

std::string transferCause(const util::TransferError& error) {
  return causeOf(error.kind()) + "（" + error.what() + "）";
}

}  // namespace sorafumi
