#include "app/operations.h"

#include "common/locations.h"
#include "download/ensure_downloader.h"
#include "download/fetch_from_link.h"
#include "job/process.h"
#include "proc/child_process.h"
#include "speech/prepare_japanese.h"

Operations realOperations() {
  Operations ops;
  ops.prepareJapanese = prepareJapanese;
  ops.ensureDownloader = [](bool force) { ensureDownloader(force); };
  ops.downloaderVersion = [] { return capture(ytdlpPath().string(), {"--version"}).out; };
  ops.fetchFromLink = fetchFromLink;
  ops.process = [](const std::filesystem::path& file, const std::filesystem::path& outDir,
                   const std::optional<std::string>& link) { process(file, outDir, link); };
  return ops;
}
