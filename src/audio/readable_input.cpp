#include "audio/readable_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/error_words.h"
#include "common/failure.h"
#include "util/unique_fd.h"

namespace sorafumi::audio {

namespace {

[[noreturn]] void cannotOpen(const std::string& cause) {
  throw Failure("ファイルを開けませんでした（" + cause + "）");
}

std::string describe(int error) {
  return causeInWords(std::error_code(error, std::generic_category()));
}

}  // namespace

void requireReadable(const std::filesystem::path& input) {
  // stat needs only the right to enter each folder on the way; open then needs the right to
  // read the file itself, so the two tell the causes apart.
  struct stat info {};
  if (::stat(input.c_str(), &info) != 0) {
    const int error = errno;
    cannotOpen(error == EACCES ? "途中のフォルダに入る許可がありません" : describe(error));
  }
  if (S_ISDIR(info.st_mode)) throw Failure("ファイルではなくフォルダです");
  // A pipe or a terminal would block the open or the read, and what is read from it is gone for
  // the converter; a device is no recording either.
  if (!S_ISREG(info.st_mode))
    throw Failure("通常のファイルではありません（パイプやデバイスは読めません）");
  if (info.st_size == 0) throw Failure("空のファイルです（中身がありません）");

  // Never blocks, should the file have been swapped for a pipe since it was looked at.
  const util::UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    cannotOpen(error == EACCES || error == EPERM ? "読む許可がありません" : describe(error));
  }
  char byte = 0;
  if (::read(fd.get(), &byte, 1) < 0 && errno != EAGAIN) cannotOpen(describe(errno));
}

}  // namespace sorafumi::audio
