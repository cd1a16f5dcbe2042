#include "speech/engine_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <system_error>

#include "util/file_read.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

struct Entry {
  std::string sha256;
  int64_t size = 0;
};

// Opens `path` for reading only if it is a regular file: never through a link, and never
// waiting on a FIFO put in its place.
util::UniqueFd openRegular(const fs::path& path, struct stat& status) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return fd;
}

// The manifest's entries by name; nothing when it cannot be read or a line is not one.
std::optional<std::map<std::string, Entry>> readManifest(const fs::path& manifest) {
  struct stat status {};
  const util::UniqueFd fd = openRegular(manifest, status);
  if (!fd) return std::nullopt;
  std::string text;
  try {
    text = util::readAll(fd.get(), manifest);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::map<std::string, Entry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string sha256, size, name, rest;
    const std::optional<int64_t> bytes =
        fields >> sha256 >> size >> name ? util::wholeNumber<int64_t>(size) : std::nullopt;
    if (!bytes || (fields >> rest) || sha256.size() != 64 || name.find('/') != std::string::npos) {
      return std::nullopt;
    }
    entries[name] = Entry{sha256, *bytes};
  }
  return entries;
}

std::optional<std::string> libraryFault(const fs::path& library, const Entry& entry) {
  struct stat status {};
  const util::UniqueFd fd = openRegular(library, status);
  if (!fd) return library.string() + "（ありません）";
  if (status.st_size != entry.size) return library.string() + "（大きさが違います）";
  try {
    if (util::sha256Hex(fd.get(), library) != entry.sha256) {
      return library.string() + "（中身が違います）";
    }
  } catch (const std::system_error&) {
    return library.string() + "（読めません）";
  }
  return std::nullopt;
}

bool isBackend(const std::string& name) {
  return name.starts_with("libggml-") && name.ends_with(".so");
}

}  // namespace

std::optional<std::string> engineFault(const fs::path& folder) {
  const fs::path manifest = folder / "manifest";
  const auto entries = readManifest(manifest);
  if (!entries || entries->empty()) return manifest.string() + "（読めません）";
  for (const auto& [name, entry] : *entries) {
    if (auto fault = libraryFault(folder / name, entry)) return fault;
  }
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isBackend(name) && !entries->contains(name)) {
      return it->path().string() + "（入れたものではありません）";
    }
  }
  if (error) return folder.string() + "（読めません）";
  return std::nullopt;
}

}  // namespace sorafumi::speech
