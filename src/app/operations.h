#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "document/staging.h"
#include "job/chunk_recogniser.h"
#include "job/process.h"

namespace sorafumi::app {

// What the run driver needs of the rest of the program. The executable wires the real
// operations; tests wire recording stand-ins to drive every branch of the driver.
struct Operations {
  // Returns once Japanese recognition can be used, with the loaded recogniser, which the
  // driver keeps until the run ends; may print; throws on failure. `model` is the name "--model"
  // gave, in place of SORAFUMI_MODEL's.
  std::function<job::ChunkRecogniser(const std::optional<std::string>& model)> prepareJapanese;
  // Throws a Failure that says why the local file `input` cannot be an input (a folder, a pipe,
  // unreadable, empty); nothing when it may be one. Reads at most a byte.
  std::function<void(const std::filesystem::path& input)> checkInput;
  // Makes sure a working downloader is installed (afresh when `force`) and returns it; may
  // print; throws on failure.
  std::function<std::filesystem::path(bool force)> ensureDownloader;
  // Standard output of the installed downloader's "--version", untrimmed; never throws.
  std::function<std::string()> downloaderVersion;
  // The lines that list the installed recognition models ("--models").
  std::function<std::vector<std::string>()> listModels;
  // Saves the audio behind `link` into `outDir` (creating it) with `downloader` and returns the
  // saved file.
  std::function<std::filesystem::path(const std::string& link, const std::filesystem::path& outDir,
                                      const std::filesystem::path& downloader)>
      fetchFromLink;
  // Transcribes `job` with `recognise` into a document, printing its own lines, and returns
  // the document written.
  std::function<std::filesystem::path(const job::Job& job, const job::ChunkRecogniser& recognise)>
      process;
  // The documents that came back into a staging folder, with the inputs they were made from;
  // throws when the folder cannot be read.
  std::function<std::vector<document::StagedDocument>(const std::filesystem::path& stageDir)>
      stagedDocuments;
  // Puts one staged document in place, printing its own line, and returns where it went;
  // nothing when another run placed it.
  std::function<std::optional<std::filesystem::path>(const document::Placement& placement)>
      placeDocument;
  // The speech engine's version, as it reports it.
  std::function<std::string()> engineVersion;
  // The device the engine would recognise on, named for the user ("GPU: Vulkan, …" or "CPU").
  std::function<std::string()> computeDevice;
};

// The program's real operations, working with `settings`, which must outlive them.
Operations realOperations(const Settings& settings);

}  // namespace sorafumi::app
