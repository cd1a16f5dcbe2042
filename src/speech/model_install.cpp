/*
 * Keeps model files for whisper.cpp in one models folder, made from hub snapshots or local
 * folders, and reuses them while they still match. A converted model has a record beside it with
 * its source, type, size and digest, and it is converted again unless the record agrees with both
 * the source and the file. The record is written after the model, so a run stopped between the two
 * leaves a record that is missing or out of date, not a half-written model that looks complete. A
 * ready ggml file from the hub has no record, because the snapshot states its SHA-256.
 */
#include "speech/model_install.h"

#include <algorithm>
#include <array>

#include "common/failure.h"
#include "common/say.h"
#include "common/status_line.h"
#include "util/atomic_file.h"
#include "util/file_facts.h"
#include "util/file_lock.h"
#include "util/record_folder.h"
#include "util/sha256.h"
#include "util/temporary_file.h"

namespace sorafumi::speech {

namespace {

namespace fs = std::filesystem;

// The record beside a converted model: its source (repository, commit, the weights' SHA-256),
// its weights' type, then its own size and SHA-256.
const util::RecordKind kConverted{"sorafumi converted model 1\n", ".source"};

// What the conversion reads; preprocessor_config.json only where it is there.
constexpr std::array<std::string_view, 3> kNeeded{"config.json", "vocab.json", "model.safetensors"};
constexpr std::string_view kFilters = "preprocessor_config.json";

// A conversion downloads into a folder of its own in the models folder, which it holds locked
// while it lives, and writes the model through an atomic file of this prefix.
constexpr std::string_view kWorkPrefix = ".sorafumi-convert-";
constexpr const char* kWorkLock = "lock";
constexpr std::string_view kModelPrefix = ".sorafumi-model-";

// The text goes into file names and into the record's fourth field. Changing one here would make
// the models already converted to that type fail their check and be converted again.
std::string typeName(WeightType weights) {
  switch (weights) {
    case WeightType::q8_0:
      return "q8_0";
    case WeightType::q5_0:
      return "q5_0";
    case WeightType::f16:
      break;
  }
  return "f16";
}

// The pointer leads into snapshot.files, so it holds only while the snapshot lives unchanged. Null
// means that the commit does not list the path.
const HubFile* fileOf(const HubSnapshot& snapshot, std::string_view path) {
  const auto found = std::find_if(snapshot.files.begin(), snapshot.files.end(),
                                  [&](const HubFile& file) { return file.path == path; });
  return found == snapshot.files.end() ? nullptr : &*found;
}

// Appends to the whole file name: "x.bin" has the record "x.bin.source". convertedModels goes back
// from record to model by dropping that last extension.
fs::path recordOf(const fs::path& model) {
  return model.parent_path() / (model.filename().string() + std::string(kConverted.suffix));
}

}  // namespace

// "owner/name" at a commit beginning 0123456789ab gives "owner--name@0123456789ab-q8_0.bin" for
// q8_0, and no type suffix for f16. The slash is replaced because it would name a subfolder. The
// name holds only 12 digits of the commit; the record holds all 40.
std::string convertedName(const HubSnapshot& snapshot, WeightType weights) {
  std::string name = snapshot.repository;
  const size_t slash = name.find('/');
  if (slash != std::string::npos) name.replace(slash, 1, "--");
  name += "@" + snapshot.commit.substr(0, 12);
  if (weights != WeightType::f16) name += "-" + typeName(weights);
  return name + ".bin";
}

std::optional<fs::path> convertedBefore(const HubSnapshot& snapshot, WeightType weights,
                                        const ConversionPlace& place) {
  const fs::path model = place.models / convertedName(snapshot, weights);
  const HubFile* weightsFile = fileOf(snapshot, "model.safetensors");
  std::error_code error;
  if (weightsFile == nullptr || !fs::is_regular_file(model, error)) return std::nullopt;
  const auto record = util::readRecord(recordOf(model), kConverted, 6);
  if (!record) return std::nullopt;
  const std::vector<std::string>& f = *record;
  // The fields stand in the order in which convertedModel writes them. The digest comes last, so
  // it is asked for only when the source, type and size already agree.
  if (f[0] != snapshot.repository || f[1] != snapshot.commit || f[2] != weightsFile->sha256 ||
      f[3] != typeName(weights) || f[4] != std::to_string(fs::file_size(model)) ||
      f[5] != util::rememberedSha256(model, place.digests)) {
    return std::nullopt;
  }
  return model;
}

fs::path convertedModel(const HubSnapshot& snapshot, std::optional<WeightType> weights,
                        const ConversionPlace& place) {
  for (const std::string_view path : kNeeded) {
    if (fileOf(snapshot, path) == nullptr) {
      throw Failure(snapshot.repository +
                    " は whisper.cpp に変換できる Whisper のモデルではありません（" +
                    std::string(path) + " がありません）");
    }
  }
  // Looked up before any download, with the same default type as the conversion below, so that
  // both arrive at the same file name.
  if (auto before = convertedBefore(snapshot, weights.value_or(WeightType::f16), place)) {
    return *before;
  }
  fs::create_directories(place.models);
  // Declared before the lock, so the lock is released first when both go out of scope.
  const util::TemporaryFolder work(place.models,
                                   [] { return std::string(kWorkPrefix) + util::randomUuid(); });
  // Held while the conversion lives: a run that starts meanwhile leaves the folder alone.
  const util::FileLock held = util::FileLock::lock(work.path() / kWorkLock, true);
  // Silently skips a path the snapshot does not list. The needed files were checked above, so this
  // matters only for kFilters.
  const auto download = [&](std::string_view path) {
    if (const HubFile* file = fileOf(snapshot, path)) {
      downloadHubFile(place.endpoint, snapshot, *file, work.path() / file->path, place.transfer);
    }
  };
  // The config first: it tells whether the rest is worth fetching.
  download("config.json");
  whisperShapeIn(work.path());
  const WeightType type = weights.value_or(WeightType::f16);

  say("  " + snapshot.repository +
      " を Hugging Face から取得して、whisper.cpp の形に変換します"
      "（初回だけ）");
  download("vocab.json");
  download(kFilters);
  download("model.safetensors");
  const fs::path model = place.models / convertedName(snapshot, type);
  showStatus("変換しています：" + model.filename().string());
  convertToGgml(work.path(), model, type, kModelPrefix);
  clearStatus();
  // The size and digest are taken from the finished file on disk. convertedBefore,
  // convertedModelName and convertedModels read these fields by index, so the order must change in
  // all of them together.
  util::writeRecord(
      recordOf(model), kConverted,
      {snapshot.repository, snapshot.commit, fileOf(snapshot, "model.safetensors")->sha256,
       typeName(type), std::to_string(fs::file_size(model)), util::sha256Hex(model)});
  return model;
}

fs::path hubModelFile(const HubSnapshot& snapshot, const std::string& file,
                      const ConversionPlace& place) {
  const HubFile* found = fileOf(snapshot, file);
  // Without a SHA-256 there is nothing to compare a local copy with below, so a file kept outside
  // LFS is refused like one that is not there.
  if (found == nullptr || found->sha256.empty()) {
    throw Failure(snapshot.repository + " に whisper.cpp のモデルのファイル " + file +
                  " がありません");
  }
  std::string name = convertedName(snapshot, WeightType::f16);
  name = name.substr(0, name.size() - std::string_view(".bin").size()) + "--" + file;
  const fs::path model = place.models / name;
  std::error_code error;
  if (fs::is_regular_file(model, error) && fs::file_size(model) == found->size &&
      util::rememberedSha256(model, place.digests) == found->sha256) {
    return model;
  }
  fs::create_directories(place.models);
  downloadHubFile(place.endpoint, snapshot, *found, model, place.transfer);
  return model;
}

void removeAbandonedConversions(const fs::path& models) {
  // A minute covers the moment between making a folder and locking it.
  util::removeUnlocked(
      models,
      [](const std::string& name) {
        return name.starts_with(kWorkPrefix) && util::isRandomUuid(name.substr(kWorkPrefix.size()));
      },
      [](const fs::path& folder) { return folder / kWorkLock; }, std::chrono::minutes(1));
  // The model's temporary file lies directly in the models folder, outside the work folder, so it
  // needs its own pass. Here the file itself is the one whose lock is tested.
  util::removeUnlocked(
      models, [](const std::string& name) { return util::isAtomicTemporary(name, kModelPrefix); },
      [](const fs::path& file) { return file; }, std::chrono::minutes(1));
}

std::optional<std::string> convertedModelName(const fs::path& model) {
  try {
    const auto fields = util::readRecord(recordOf(model), kConverted, 6);
    if (!fields) return std::nullopt;
    const std::string& commit = (*fields)[1];
    // An empty third field marks a model made by convertedFolder. Its second field is then a
    // fingerprint and not a commit, so only the source is shown.
    return (*fields)[0] + ((*fields)[2].empty() ? "" : "@" + commit.substr(0, 12)) + "（" +
           (*fields)[3] + "）";
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<InstalledModel> convertedModels(const fs::path& models) {
  std::vector<InstalledModel> found;
  std::error_code error;
  // With the error code, a models folder that does not exist gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(models, error)) {
    const fs::path record = entry.path();
    if (!record.filename().string().ends_with(kConverted.suffix)) continue;
    fs::path model = record;
    model.replace_extension();
    std::optional<std::vector<std::string>> fields;
    try {
      fields = util::readRecord(record, kConverted, 6);
    } catch (const std::system_error&) {
      continue;  // not such a record: nothing of ours to list
    }
    if (!fields || !fs::is_regular_file(model, error)) continue;
    const std::string& commit = (*fields)[1];
    found.push_back({(*fields)[0] + ((*fields)[2].empty() ? "" : "@" + commit.substr(0, 12)),
                     (*fields)[3], fs::file_size(model, error), model});
  }
  // Directory iteration has no set order; sorting by path keeps the list the same from run to run.
  std::sort(found.begin(), found.end(),
            [](const InstalledModel& a, const InstalledModel& b) { return a.file < b.file; });
  return found;
}

fs::path convertedFolder(const fs::path& folder, const ConversionPlace& place) {
  const fs::path weightsFile = folder / "model.safetensors";
  std::error_code error;
  if (!fs::is_regular_file(weightsFile, error)) {
    throw Failure(folder.string() +
                  " は whisper.cpp に変換できる Whisper のモデルではありません（" +
                  "model.safetensors がありません）");
  }
  // Made absolute and normal so that "m" and "./m" from the same working folder give one source
  // text, and with it one file name.
  const std::string source = fs::absolute(folder).lexically_normal().string();
  const std::string content = util::contentFingerprint(weightsFile);
  const WeightType type = WeightType::f16;
  // The path and the fingerprint are hashed together, so equal weights in two folders get separate
  // models, and changed weights in one folder get a new name.
  std::string name = "folder-" + util::sha256OfBytes(source + '\n' + content).substr(0, 12);
  if (type != WeightType::f16) name += "-" + typeName(type);
  const fs::path model = place.models / (name + ".bin");
  if (fs::is_regular_file(model, error)) {
    const auto record = util::readRecord(recordOf(model), kConverted, 6);
    // Field 2 is left out of the comparison: it is the weights' SHA-256 for hub models and is
    // written empty here.
    if (record && (*record)[0] == source && (*record)[1] == content &&
        (*record)[3] == typeName(type) && (*record)[4] == std::to_string(fs::file_size(model)) &&
        (*record)[5] == util::rememberedSha256(model, place.digests)) {
      return model;
    }
  }
  fs::create_directories(place.models);
  showStatus("変換しています：" + folder.string());
  convertToGgml(folder, model, type, kModelPrefix);
  clearStatus();
  util::writeRecord(recordOf(model), kConverted,
                    {source, content, "", typeName(type), std::to_string(fs::file_size(model)),
                     util::sha256Hex(model)});
  return model;
}

}  // namespace sorafumi::speech
