#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/ggml_conversion.h"
#include "speech/model_hub.h"
#include "util/http_download.h"

namespace sorafumi::speech {

// Where converted models are kept, and how they are fetched.
struct ConversionPlace {
  std::string endpoint;           // the hub: https://huggingface.co, or HF_ENDPOINT
  std::filesystem::path models;   // the models folder
  std::filesystem::path digests;  // where files' SHA-256 are remembered (modelDigestsDir)
  util::TransferOptions transfer;
};

// The name a model converted from `snapshot` is kept under in the models folder:
// "owner--name@<commit's first 12 digits>", with the weights' type after "-" unless f16, and
// ".bin". Never the name of a file the hub publishes, so that it is never taken for one.
std::string convertedName(const HubSnapshot& snapshot, WeightType weights);

// The converted model of `snapshot` with `weights` where it was converted before and is still
// the file its record describes (its source, size and SHA-256); nothing otherwise.
std::optional<std::filesystem::path> convertedBefore(const HubSnapshot& snapshot,
                                                     WeightType weights,
                                                     const ConversionPlace& place);

// The converted model of `snapshot`, made once: convertedBefore()'s, else its files are
// downloaded, each checked against what `snapshot` states, into a folder of their own in the
// models folder, converted there (convertToGgml) with `weights` (where none is given, f16 as
// published: README "Choosing a model" says why), and the record is written beside the file; the
// downloads then go. Says one line before it downloads. Throws Failure: a repository that is not
// a Whisper model in one safetensors file, a download that fails or does not match, a
// conversion that fails.
std::filesystem::path convertedModel(const HubSnapshot& snapshot, std::optional<WeightType> weights,
                                     const ConversionPlace& place);

// The ggml file `file` of `snapshot`, downloaded once into the models folder as
// "owner--name@<commit's first 12 digits>--<file>", checked against the SHA-256 the hub states
// for it, and used again while it is still that file. Throws Failure where the repository has
// no such file kept in LFS, or the download fails or does not match.
std::filesystem::path hubModelFile(const HubSnapshot& snapshot, const std::string& file,
                                   const ConversionPlace& place);

// Removes from the models folder what conversions that were killed left: folders of downloads
// and half-written models that no live run holds. Nothing is thrown.
void removeAbandonedConversions(const std::filesystem::path& models);

// The converted model of the transformers folder `folder`, made once as convertedModel() makes
// it, without downloads: kept as "folder-<digest>[-type].bin", named by what identifies its
// weights' content (util::contentFingerprint), so that a changed folder is converted again.
std::filesystem::path convertedFolder(const std::filesystem::path& folder,
                                      const ConversionPlace& place);

// A model in the models folder, as "--models" lists it.
struct InstalledModel {
  std::string source;   // the repository and its commit's first 12 digits, or the folder
  std::string weights;  // "f16", "q8_0" or "q5_0"
  std::uintmax_t bytes = 0;
  std::filesystem::path file;
};

// How a document names the converted model `model`: its source and weights' type from its
// record, "openai/whisper-large-v3-turbo@41f01f3fe87f（q8_0）"; nothing where it has no record.
std::optional<std::string> convertedModelName(const std::filesystem::path& model);

// The converted models in `models`, each by its record, in the order of their names.
std::vector<InstalledModel> convertedModels(const std::filesystem::path& models);

}  // namespace sorafumi::speech
