#include "audio/readable_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/failure.h"
#include "util/unique_fd.h"

namespace sorafumi::audio {

namespace {

[[noreturn]] void cannotOpen(const std::string& cause) {
  throw Failure("ファイルを開けませんでした（" + cause + "）");
}

std::string describe(int error) {
  return std::generic_category().message(error);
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

  const util::UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    cannotOpen(error == EACCES || error == EPERM ? "読む許可がありません" : describe(error));
  }
  char byte = 0;
  if (::read(fd.get(), &byte, 1) < 0 && errno != EAGAIN) cannotOpen(describe(errno));
}

}  // namespace sorafumi::audio
