#include <memory>

#include "app/operations.h"
#include "audio/readable_input.h"
#include "document/staging.h"
#include "download/ensure_downloader.h"
#include "download/fetch_from_link.h"
#include "job/chunk_recogniser.h"
#include "job/process.h"
#include "speech/compute_device.h"
#include "speech/prepare_japanese.h"

namespace sorafumi::app {

Operations realOperations(const Settings& settings) {
  const download::DownloaderPlace place = download::downloaderPlace(settings);
  Operations ops;
  ops.prepareJapanese = [&settings](const std::optional<std::string>& model) {
    Settings chosen = settings;
    if (model) chosen.model = *model;
    return job::chunkRecogniser(speech::prepareJapanese(chosen));
  };
  ops.checkInput = [](const std::filesystem::path& input) { audio::requireReadable(input); };
  ops.ensureDownloader = [place](bool force) { return download::ensureDownloader(place, force); };
  ops.downloaderVersion = [place] { return download::downloaderVersion(place.target); };
  ops.fetchFromLink = [&settings](const std::string& link, const std::filesystem::path& outDir,
                                  const std::filesystem::path& downloader) {
    return download::fetchFromLink(link, outDir, downloader, settings.chromeDir);
  };
  ops.process = [&settings](const job::Job& job, const job::ChunkRecogniser& recognise) {
    return job::process(job, recognise, settings);
  };
  ops.stagedDocuments = [](const std::filesystem::path& stageDir) {
    return document::stagedDocuments(stageDir);
  };
  ops.placeDocument = [&settings](const document::Placement& placement) {
    return document::placeDocument(placement, settings);
  };
  ops.listModels = [&settings] {
    return speech::modelListing(settings, speech::publishedSpeechAssets());
  };
  ops.engineVersion = [] { return speech::engineVersion(); };
  ops.computeDevice = [] { return speech::describeDevice(speech::computeDevice()); };
  return ops;
}

}  // namespace sorafumi::app
