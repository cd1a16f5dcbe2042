#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/settings.h"
#include "speech/model_hub.h"
#include "util/http_download.h"

namespace sorafumi::speech {

// A file recognition needs, as published: fetched from `url`, kept as `fileName` in the models
// folder, accepted only with exactly `size` bytes and the SHA-256 `sha256` (lowercase hex).
struct SpeechAsset {
  std::string url;
  std::string fileName;
  std::uintmax_t size = 0;
  std::string sha256;
  // Where it is published, as a document names the model that wrote it ("owner/name@commit");
  // empty where the address tells nothing more than the file's name.
  std::string source{};
};

// The two assets: the recognition model and the voice-activity model.
struct SpeechAssets {
  SpeechAsset model;
  SpeechAsset vad;
  // The recognition model as its maker publishes it, converted to q8_0 where `model` is not
  // served.
  HubSnapshot maker;
  // How slow a transfer may get before it is given up (no body is taken beyond an asset's
  // size), and how the program names itself.
  util::TransferOptions transfer;
};

// whisper.cpp's large-v3-turbo model in 8-bit and Silero VAD v6.2.0, at URLs pinned to a
// commit so that the pinned hashes cannot drift, and openai's large-v3-turbo.
const SpeechAssets& publishedSpeechAssets();

// A Whisper model by the size users know it by, as its maker publishes it in the transformers
// format: pinned to a commit, with the size and the SHA-256 or git id of each file the
// conversion reads, so that the weights cannot drift.
struct PublishedModel {
  std::string size;
  HubSnapshot maker;
};

// The published model of `size` ("tiny", "base", "small", "medium", "large-v3-turbo"); nothing
// for another name.
const PublishedModel* publishedModel(std::string_view size);

// The size of the default model, large-v3-turbo: what is converted, to q8_0, where the pinned
// file of the default is not served.
inline constexpr std::string_view kDefaultSize = "large-v3-turbo";

// The folder of the installed models inside the support folder.
std::filesystem::path modelsDir(const std::filesystem::path& supportFolder);

// The model files recognition runs with.
struct SpeechModelFiles {
  std::filesystem::path model;
  std::optional<std::filesystem::path> vad;  // nothing: no voice-activity detection
  // Whether each comes from the models folder (and is downloaded when missing) rather than
  // from a path named in the environment.
  bool modelInstalled = true;
  bool vadInstalled = true;
  // The SHA-256 of each whole file, which names the model in the journals' key: a model that
  // differs anywhere gives other lines. Set by readySpeechModels, which remembers them; empty
  // until then.
  std::string modelDigest;
  std::string vadDigest;
  // The model as a document names it: its source and revision where the program fetched it,
  // else its file's name. Set by readySpeechModels; empty until then.
  std::string modelName;
};

// Where the digests of model files are remembered (util::rememberFact), so that a model of a
// gigabyte is read whole once, not on every run.
std::filesystem::path modelDigestsDir(const Settings& settings);

// The model named by SORAFUMI_MODEL, else the installed recognition model; the voice-activity
// model named by SORAFUMI_VAD_MODEL ("none" turns detection off), else the installed one.
SpeechModelFiles speechModelFiles(const Settings& settings, const SpeechAssets& assets);

}  // namespace sorafumi::speech
