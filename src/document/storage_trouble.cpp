/*
 * Picks a Japanese lead by the errno value an exception carries and puts errorInWords()'s detail
 * after it; an exception without a known errno value yields the detail alone.
 */
#include "document/storage_trouble.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/error_words.h"

namespace sorafumi::document {

std::string storageTrouble(const std::exception& why) {
  // The pointer cast gives null for other exceptions instead of throwing, and also matches
  // std::filesystem::filesystem_error, which derives from std::system_error.
  const auto* error = dynamic_cast<const std::system_error*>(&why);
  const std::string detail = errorInWords(why);
  if (!error) return detail;
  // Only these two categories number their errors as errno does; the same number in another
  // category would pick an unrelated lead.
  if (error->code().category() != std::generic_category() &&
      error->code().category() != std::system_category()) {
    return detail;
  }
  switch (error->code().value()) {
    // The one case that drops the detail: the sentence is already complete.
    case EWOULDBLOCK:
      return "同じ内容の音声を、いま別の sorafumi が文字にしています";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "置き場所に空きがありません：" + detail;
    case EACCES:
    case EPERM:
    case EROFS:
      return "置き場所に書き込めません：" + detail;
    case ENOTDIR:
    case EEXIST:
      return "置き場所がフォルダではありません：" + detail;
    case ELOOP:
    case EISDIR:
    case EINVAL:
      // util::openRegularFile's refusals: a link, a folder or a named pipe where a file of
      // ours belongs.
      return "置き場所に通常のファイルではないものがあります：" + detail;
    case EBADMSG:
      return "記録が壊れています：" + detail;
    default:
      return detail;
  }
}

}  // namespace sorafumi::document
