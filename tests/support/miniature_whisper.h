#pragma once

// A miniature Whisper model in the transformers format, written by the tests: config.json,
// vocab.json and model.safetensors, with whatever a case spoils in them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A stored tensor of the miniature: its name, type and shape; its values count from `first`.
struct MiniatureTensor {
  std::string name;
  std::vector<int64_t> shape;
  std::string dtype = "F32";
  float first = 0;
};

// The miniature's sizes: one encoder layer, `textLayers` decoder layers, 80 mel bands.
// Whisper's layers are four times as wide as the model; rows of 32 quantise in whole blocks.
inline constexpr int64_t kMiniWidth = 32, kMiniFeedForward = 4 * kMiniWidth, kMiniVocabulary = 6,
                         kMiniAudioContext = 3, kMiniTextContext = 2, kMiniMels = 80;

std::string miniatureConfig(int64_t textLayers, const std::string& modelType = "whisper");

// GPT-2's byte table writes the space as "Ġ" (U+0120) and "é"'s second byte 0xA9 as "©".
inline const char* const kMiniatureVocab =
    R"({"a": 0, "Ġb": 1, "Ã©": 2, "c": 3, "<|endoftext|>": 4, "<|startoftranscript|>": 5})";

// Every tensor of the miniature, each counting from its own first value.
std::vector<MiniatureTensor> miniatureTensors(int64_t textLayers);

// The value `i` of a tensor, exact in F32, F16 and BF16.
float miniatureValue(const MiniatureTensor& tensor, size_t i);

// `value` in `bytes` bytes, little-endian.
std::string littleEndian(uint64_t value, int bytes);

// The bytes of a safetensors file holding `tensors`.
std::string safetensorsOf(const std::vector<MiniatureTensor>& tensors);

// A repository of the miniature, with what a case changes.
struct MiniatureRepository {
  std::string config = miniatureConfig(1);
  std::string vocab = kMiniatureVocab;
  std::vector<MiniatureTensor> tensors = miniatureTensors(1);
  std::function<void(std::string&)> spoil;  // of the safetensors bytes
  bool withVocab = true;
};

// Writes the repository's files into `folder`, made when missing.
void writeMiniature(const std::filesystem::path& folder, const MiniatureRepository& repository);
