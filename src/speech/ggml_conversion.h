#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace sorafumi::speech {

// The shape of a Whisper model, from the config.json of its transformers format.
struct WhisperShape {
  int64_t vocabulary = 0;
  int64_t audioContext = 0;  // max_source_positions: the encoder's frames of one window
  int64_t width = 0;         // d_model, the encoder's and the decoder's alike
  int64_t audioHeads = 0;
  int64_t audioLayers = 0;
  int64_t audioFeedForward = 0;
  int64_t textContext = 0;
  int64_t textHeads = 0;
  int64_t textLayers = 0;  // 2 in a distilled model such as kotoba-whisper
  int64_t textFeedForward = 0;
  int64_t mels = 0;  // 80, or 128 from large-v3 on
};

// The shape config.json gives. Throws Failure naming `file` where it is not a Whisper model's
// (another model_type, a size missing or out of reason) or not one the engine runs: its
// feed-forward layers must be four times the width, as in every Whisper.
WhisperShape whisperShapeOf(std::string_view configJson, const std::filesystem::path& file);

// How the matrices are stored: as the half floats Whisper is published in, or quantised by
// ggml in blocks of 32 with 8 or 5 bits a weight.
enum class WeightType { f16, q8_0, q5_0 };

// The shape the config.json in `folder` gives, as whisperShapeOf() reads it.
WhisperShape whisperShapeIn(const std::filesystem::path& folder);

// Writes the Whisper model in the transformers format in `folder` (config.json, vocab.json,
// model.safetensors, and preprocessor_config.json where it stores the mel filters) as the
// ggml file the engine loads, at `destination`, atomically: the magic, eleven sizes, the mel
// filters (computed as Whisper does where none are stored), the text tokens, then each tensor
// under the engine's name, matrices in f16, the rest in f32, as whisper.cpp's own converter
// writes them. Quantised, each matrix but the convolutions' biases and the positional embeddings
// is then quantised from those half floats, as the engine's quantize tool does from that file.
// Every tensor is checked against the shape its config gives before a byte is written: a folder
// that is not such a model throws Failure, and nothing is left at `destination`.
// The file is written through a temporary file in the destination's folder named by
// `temporaryPrefix` (util::AtomicFile), so that a sweep can find what a killed run left.
void convertToGgml(const std::filesystem::path& folder, const std::filesystem::path& destination,
                   WeightType weights = WeightType::f16,
                   std::string_view temporaryPrefix = ".sorafumi-model-");

}  // namespace sorafumi::speech
