#include "support/miniature_whisper.h"

#include <bit>
#include <cstring>

#include "support/temp_dir.h"

std::string miniatureConfig(int64_t textLayers, const std::string& modelType) {
  return R"({"model_type": ")" + modelType + R"(", "vocab_size": )" +
         std::to_string(kMiniVocabulary) + R"(, "max_source_positions": )" +
         std::to_string(kMiniAudioContext) + R"(, "d_model": )" + std::to_string(kMiniWidth) +
         R"(, "encoder_attention_heads": 2, "encoder_layers": 1, "encoder_ffn_dim": )" +
         std::to_string(kMiniFeedForward) + R"(, "max_target_positions": )" +
         std::to_string(kMiniTextContext) +
         R"(, "decoder_attention_heads": 2, "decoder_layers": )" + std::to_string(textLayers) +
         R"(, "decoder_ffn_dim": )" + std::to_string(kMiniFeedForward) + R"(, "num_mel_bins": )" +
         std::to_string(kMiniMels) + "}";
}

std::vector<MiniatureTensor> miniatureTensors(int64_t textLayers) {
  const int64_t d = kMiniWidth;
  std::vector<MiniatureTensor> tensors{
      {"model.encoder.conv1.weight", {d, kMiniMels, 3}},
      {"model.encoder.conv1.bias", {d}},
      {"model.encoder.conv2.weight", {d, d, 3}, "F16"},
      {"model.encoder.conv2.bias", {d}},
      {"model.encoder.embed_positions.weight", {kMiniAudioContext, d}, "BF16"},
      {"model.encoder.layer_norm.weight", {d}},
      {"model.encoder.layer_norm.bias", {d}},
      {"model.decoder.embed_tokens.weight", {kMiniVocabulary, d}},
      {"model.decoder.embed_positions.weight", {kMiniTextContext, d}},
      {"model.decoder.layer_norm.weight", {d}},
      {"model.decoder.layer_norm.bias", {d}},
      {"proj_out.weight", {kMiniVocabulary, d}},
  };
  const auto layer = [&](const std::string& prefix, bool cross) {
    for (const std::string& attention : cross
                                            ? std::vector<std::string>{"self_attn", "encoder_attn"}
                                            : std::vector<std::string>{"self_attn"}) {
      for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
        tensors.push_back({prefix + attention + "." + projection + ".weight", {d, d}});
        if (std::string(projection) != "k_proj") {
          tensors.push_back({prefix + attention + "." + projection + ".bias", {d}});
        }
      }
      tensors.push_back({prefix + attention + "_layer_norm.weight", {d}});
      tensors.push_back({prefix + attention + "_layer_norm.bias", {d}});
    }
    tensors.push_back({prefix + "fc1.weight", {kMiniFeedForward, d}});
    tensors.push_back({prefix + "fc1.bias", {kMiniFeedForward}});
    tensors.push_back({prefix + "fc2.weight", {d, kMiniFeedForward}});
    tensors.push_back({prefix + "fc2.bias", {d}});
    tensors.push_back({prefix + "final_layer_norm.weight", {d}});
    tensors.push_back({prefix + "final_layer_norm.bias", {d}});
  };
  layer("model.encoder.layers.0.", false);
  for (int64_t i = 0; i < textLayers; ++i) {
    layer("model.decoder.layers." + std::to_string(i) + ".", true);
  }
  float first = 0;
  for (MiniatureTensor& tensor : tensors) {
    tensor.first = first;
    first += 1;
  }
  return tensors;
}

float miniatureValue(const MiniatureTensor& tensor, size_t i) {
  return tensor.first / 8 + static_cast<float>(i % 8) * 0.25f;
}

std::string littleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

namespace {

// The half float of `value`, a number that one holds exactly (the miniature's values: at most
// 11 significant bits, well within its range).
uint16_t halfOf(float value) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000;
  if ((bits & 0x7FFFFFFF) == 0) return static_cast<uint16_t>(sign);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  const uint32_t mantissa = (bits >> 13) & 0x3FF;
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | mantissa);
}

}  // namespace

std::string safetensorsOf(const std::vector<MiniatureTensor>& tensors) {
  std::string header = R"({"__metadata__": {"format": "pt"})";
  std::string data;
  for (const MiniatureTensor& tensor : tensors) {
    size_t count = 1;
    std::string shape;
    for (const int64_t length : tensor.shape) {
      count *= static_cast<size_t>(length);
      shape += (shape.empty() ? "" : ", ") + std::to_string(length);
    }
    const size_t begin = data.size();
    for (size_t i = 0; i < count; ++i) {
      const float value = miniatureValue(tensor, i);
      const auto bits = std::bit_cast<uint32_t>(value);
      if (tensor.dtype == "F32") {
        data += littleEndian(bits, 4);
      } else if (tensor.dtype == "BF16") {
        data += littleEndian(bits >> 16, 2);
      } else {
        data += littleEndian(halfOf(value), 2);
      }
    }
    header += R"(, ")" + tensor.name + R"(": {"dtype": ")" + tensor.dtype + R"(", "shape": [)" +
              shape + R"(], "data_offsets": [)" + std::to_string(begin) + ", " +
              std::to_string(data.size()) + "]}";
  }
  header += "}";
  return littleEndian(header.size(), 8) + header + data;
}

void writeMiniature(const std::filesystem::path& folder, const MiniatureRepository& r) {
  std::filesystem::create_directories(folder);
  writeFile(folder / "config.json", r.config);
  if (r.withVocab) writeFile(folder / "vocab.json", r.vocab);
  std::string weights = safetensorsOf(r.tensors);
  if (r.spoil) r.spoil(weights);
  writeFile(folder / "model.safetensors", weights);
}
