/*
 * Reads a model name as a ModelChoice by trying its meanings in a fixed order: a published size
 * with an optional quantisation suffix, then a local path, then a hub name. The first that fits
 * wins, so an existing local file or folder hides a hub repository of the same name. A choice
 * fills the fields of its own kind and leaves the others at their defaults.
 */
#include "speech/model_choice.h"

#include "common/failure.h"
#include "speech/speech_models.h"

namespace sorafumi::speech {

namespace {

namespace fs = std::filesystem;

// A part of a hub name: letters, digits and ".-_", not beginning with "." or "-", so that no
// part is "." or "..", and none reads as an option.
bool isHubPart(std::string_view part) {
  if (part.empty() || part.size() > 96 || part.front() == '.' || part.front() == '-') return false;
  for (const char c : part) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

[[noreturn]] void badName(std::string_view name) {
  throw Failure("SORAFUMI_MODEL の「" + std::string(name) +
                "」は、モデルの名前としても、ファイルやフォルダの場所としても使えません。"
                "tiny・base・small・medium・large-v3-turbo（末尾に -q8_0 か -q5_0 をつけると量子化"
                "したもの）、Hugging Face の「持ち主/名前」（@ のあとに版をつけられます）、"
                "またはモデルのファイルかフォルダの場所を指定してください");
}

bool isPathForm(std::string_view name) {
  return name.starts_with('/') || name.starts_with("./") || name.starts_with("../") ||
         name.starts_with("~/") || name == "." || name == ".." || name == "~";
}

}  // namespace

ModelChoice modelChoiceOf(std::string_view name, const fs::path& home) {
  ModelChoice choice;
  // The empty suffix fits every name, so it must come last. "small-q8_0" is cut to "small" with
  // q8_0; if the cut name is not a published size, the loop goes on and tries the whole name.
  for (const auto& [suffix, weights] : {std::pair{std::string_view("-q8_0"), WeightType::q8_0},
                                        {"-q5_0", WeightType::q5_0},
                                        {"", WeightType::f16}}) {
    if (!name.ends_with(suffix)) continue;
    const std::string_view size = name.substr(0, name.size() - suffix.size());
    if (publishedModel(size) != nullptr) {
      choice.size = std::string(size);
      choice.weights = weights;
      return choice;
    }
  }

  std::error_code error;
  // Both characters of "~/" go, since joining home with a text that begins with "/" would drop
  // home. For "~" alone the min gives 1, as substr(2) would throw.
  fs::path path = name.starts_with("~/") || name == "~"
                      ? home / std::string(name.substr(std::min<size_t>(2, name.size())))
                      : fs::path(std::string(name));
  // A name in path form enters even when nothing is there, so a mistyped "./small.bin" is reported
  // as missing and not tried as a hub name.
  if (!name.empty() && (isPathForm(name) || fs::exists(path, error))) {
    if (fs::is_directory(path, error)) {
      choice.kind = ModelChoice::Kind::folder;
    } else if (fs::is_regular_file(path, error)) {
      choice.kind = ModelChoice::Kind::file;
    } else {
      throw Failure("SORAFUMI_MODEL で指定されたファイルが見つかりません：" + path.string());
    }
    choice.path = std::move(path);
    return choice;
  }

  std::string_view repository = name;
  const size_t at = name.find('@');
  if (at != std::string_view::npos) {
    repository = name.substr(0, at);
    choice.revision = std::string(name.substr(at + 1));
    if (!isHubPart(choice.revision)) badName(name);
  }
  // With no slash, npos + 1 wraps to 0 and the search finds nothing again. "owner/name/file.bin"
  // splits at the second slash; a third would stay in the file part, which isHubPart refuses.
  const size_t second = repository.find('/', repository.find('/') + 1);
  if (second != std::string_view::npos) {
    choice.file = std::string(repository.substr(second + 1));
    repository = repository.substr(0, second);
    if (!isHubPart(choice.file) || !choice.file.ends_with(".bin")) badName(name);
  }
  const size_t slash = repository.find('/');
  if (slash == std::string_view::npos || !isHubPart(repository.substr(0, slash)) ||
      !isHubPart(repository.substr(slash + 1))) {
    badName(name);
  }
  choice.kind = choice.file.empty() ? ModelChoice::Kind::repository : ModelChoice::Kind::hubFile;
  choice.repository = std::string(repository);
  return choice;
}

}  // namespace sorafumi::speech
