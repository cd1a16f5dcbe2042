/*
 * Turns exceptions and error codes into Japanese text for the console. errorInWords() chooses by
 * the exception's dynamic type, keeps the path or name it carries, and lets causeInWords() replace
 * the platform's message with a fixed phrase for the errno value. Neither keeps state between
 * calls.
 */
#include "common/error_words.h"

#include <cerrno>
#include <filesystem>

#include "common/failure.h"

namespace sorafumi {

std::string causeInWords(const std::error_code& code) {
  // Values are read as errno only in these two categories: std::io_errc::stream is 1, the same
  // number as EPERM, and would otherwise read as a missing permission.
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return code.message();
  switch (code.value()) {
    case ENAMETOOLONG:
      return "名前が長すぎます";
    case EROFS:
      return "書き込めません（読み取り専用）";
    case ENOSPC:
    case EDQUOT:
      return "空き容量が足りません";
    case EFBIG:
      return "ファイルが大きすぎます";
    case EACCES:
    case EPERM:
      return "書き込む権限がありません";
    case ENOENT:
      return "見つかりません";
    case ENOTDIR:
      return "途中にフォルダではないものがあります";
    case EISDIR:
      return "フォルダです";
    case ELOOP:
      return "シンボリックリンクです（たどりません）";
    case EEXIST:
      return "同じ名前のものがすでにあります";
    case ENOTEMPTY:
      return "フォルダが空ではありません";
    case EXDEV:
      return "別のディスクへは動かせません";
    case EIO:
      return "ディスクの読み書きに失敗しました（ディスクの故障や、外れたディスクかもしれません）";
    case ENOMEM:
      return "メモリが足りません";
    case EMFILE:
    case ENFILE:
      return "開いているファイルが多すぎます";
    // EAGAIN has this same value on Linux and macOS, so it gets these words too; a case of its own
    // would not compile there.
    case EWOULDBLOCK:
      return "別の sorafumi が使っています";
    case ETIMEDOUT:
      return "時間内に応答がありませんでした";
    case EINVAL:
      return "通常のファイルではありません";
    case EBUSY:
      return "使用中です";
    default:
      return "システムのエラー（番号 " + std::to_string(code.value()) + "）";
  }
}

std::string errorInWords(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const Failure*>(&error)) return failure->message();
  // filesystem_error derives from system_error, so it has to be tested first; the branch below
  // would never look at its second path.
  if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    std::string paths = fsError->path1().string();
    if (!fsError->path2().empty()) paths += "、" + fsError->path2().string();
    return (paths.empty() ? "" : paths + "：") + causeInWords(fsError->code());
  }
  if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
    // what() is "<what we named>: <the platform's message>"; only the name is kept.
    std::string named = systemError->what();
    const std::string tail = ": " + systemError->code().message();
    // With ENOSPC on Linux, "/a/b.md: No space left on device" is cut to "/a/b.md" and becomes
    // "/a/b.md：空き容量が足りません".
    if (named.ends_with(tail)) {
      named.resize(named.size() - tail.size());
    } else if (named == systemError->code().message()) {
      named.clear();
    }
    return (named.empty() ? "" : named + "：") + causeInWords(systemError->code());
  }
  return error.what();
}

}  // namespace sorafumi
