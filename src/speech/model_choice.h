#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "speech/ggml_conversion.h"

namespace sorafumi::speech {

// What a model's name (SORAFUMI_MODEL) asks for.
struct ModelChoice {
  enum class Kind {
    size,        // a size users know ("small", "large-v3-turbo-q8_0"): publishedModel()
    repository,  // a repository of the hub in the transformers format: "owner/name[@revision]"
    hubFile,     // a ggml file of a repository of the hub: "owner/name/file.bin[@revision]"
    file,        // a ggml file here
    folder,      // a folder here in the transformers format
  };
  Kind kind = Kind::size;
  std::string size;                      // for a size: its name without the quantisation
  WeightType weights = WeightType::f16;  // for a size: the matrices' type
  std::string repository;                // owner/name
  std::string revision = "main";         // a branch, a tag or a commit
  std::string file;                      // for a file of the hub: its name in the repository
  std::filesystem::path path;            // for a file or a folder here
};

// The choice `name` makes. A size and its "-q8_0" or "-q5_0" first; then a path, absolute, from
// "./", "../" or "~/", or naming something that exists; then "owner/name", or "owner/name/file"
// for a file whose name ends in ".bin", with an optional "@revision", each part of letters, digits
// and ".-_" and not beginning with "." or "-". Throws Failure for anything else (an empty name, a
// space, a path that leaves the hub's names), and for a path that names nothing.
ModelChoice modelChoiceOf(std::string_view name, const std::filesystem::path& home);

}  // namespace sorafumi::speech
