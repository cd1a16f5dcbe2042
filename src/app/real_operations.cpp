#include "app/operations.h"

#include <memory>
#include <set>

#include "download/ensure_downloader.h"
#include "download/fetch_from_link.h"
#include "job/process.h"
#include "proc/child_process.h"
#include "speech/prepare_japanese.h"
#include "speech/transcribe.h"

namespace sorafumi::app {

Operations realOperations(const Settings& settings) {
  const download::DownloaderPlace place = download::downloaderPlace(settings);
  Operations ops;
  ops.prepareJapanese = [&settings]() -> job::Recogniser {
    // The recogniser lives as long as the last copy of this function, which the driver holds.
    std::shared_ptr<speech::SpeechRecogniser> recogniser = speech::prepareJapanese(settings);
    job::Recogniser recognise;
    recognise.identity = recogniser->identity();
    recognise.transcribe = [recogniser](const std::filesystem::path& chunk, double offset,
                                        int threads, const job::ChunkProgress& progress) {
      return speech::transcribe(*recogniser, chunk, offset, progress, threads);
    };
    return recognise;
  };
  ops.ensureDownloader = [place](bool force) { download::ensureDownloader(place, force); };
  ops.downloaderVersion = [place] {
    return proc::capture(place.target.string(), {"--version"}).out;
  };
  ops.fetchFromLink = [place, &settings](const std::string& link,
                                         const std::filesystem::path& outDir) {
    return download::fetchFromLink(link, outDir, place, settings.chromeDir);
  };
  // The documents this run has written, so that two inputs of the same name never replace
  // each other's.
  auto written = std::make_shared<std::set<std::filesystem::path>>();
  ops.process = [&settings, written](
                    const std::filesystem::path& file, const std::filesystem::path& outDir,
                    const std::optional<std::string>& link, const job::Recogniser& recognise) {
    job::process(file, outDir, link, recognise, settings, *written);
  };
  return ops;
}

}  // namespace sorafumi::app
