#include "util/file_identity.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "util/whole_number.h"

namespace sorafumi::util {

namespace {

int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::chrono::system_clock::time_point timePoint(const timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

#if defined(__APPLE__)
const timespec& modified(const struct stat& status) {
  return status.st_mtimespec;
}
const timespec& changed(const struct stat& status) {
  return status.st_ctimespec;
}
#else
const timespec& modified(const struct stat& status) {
  return status.st_mtim;
}
const timespec& changed(const struct stat& status) {
  return status.st_ctim;
}
#endif

}  // namespace

std::string FileIdentity::text() const {
  return std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) + " " +
         std::to_string(modifiedNs) + " " + std::to_string(changedNs);
}

std::optional<FileIdentity> FileIdentity::parse(const std::string& text) {
  std::string_view rest = text;
  // Each number in turn, as text() separates them.
  const auto next = [&]() -> std::string_view {
    const size_t space = std::min(rest.find(' '), rest.size());
    const std::string_view number = rest.substr(0, space);
    rest.remove_prefix(std::min(space + 1, rest.size()));
    return number;
  };
  const auto device = wholeNumber<uint64_t>(next());
  const auto inode = wholeNumber<uint64_t>(next());
  const auto size = wholeNumber<int64_t>(next());
  const auto modifiedNs = wholeNumber<int64_t>(next());
  const auto changedNs = wholeNumber<int64_t>(rest);
  if (!device || !inode || !size || !modifiedNs || !changedNs) return std::nullopt;
  return FileIdentity{*device, *inode, *size, *modifiedNs, *changedNs};
}

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size), nanoseconds(modified(status)),
          nanoseconds(changed(status))};
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::chrono::system_clock::time_point lastChange(const struct stat& status) {
  return std::max(timePoint(modified(status)), timePoint(changed(status)));
}

std::chrono::system_clock::time_point fileClockNow() {
  timespec now{};
#if defined(CLOCK_REALTIME_COARSE)
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  ::clock_gettime(CLOCK_REALTIME, &now);
#endif
  return timePoint(now);
}

}  // namespace sorafumi::util
