#include "app/operations.h"

#include "common/failure.h"
#include "common/locations.h"
#include "download/ensure_downloader.h"
#include "download/fetch_from_link.h"
#include "proc/child_process.h"

namespace {

[[noreturn]] void notAvailableYet() {
  throw Failure("この機能はまだ使えません（準備中です）");
}

}  // namespace

Operations realOperations() {
  Operations ops;
  // Each entry is replaced by the real operation when it lands.
  ops.prepareJapanese = [] {};
  ops.ensureDownloader = [](bool force) { ensureDownloader(force); };
  ops.downloaderVersion = [] { return capture(ytdlpPath().string(), {"--version"}).out; };
  ops.fetchFromLink = fetchFromLink;
  ops.process = [](const std::filesystem::path&, const std::filesystem::path&,
                   const std::optional<std::string>&) { notAvailableYet(); };
  return ops;
}
