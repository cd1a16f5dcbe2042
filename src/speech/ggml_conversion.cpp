#include "speech/ggml_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ggml.h"
#include "speech/byte_level_vocab.h"
#include "speech/json_numbers.h"
#include "speech/mel_filters.h"
#include "speech/safetensors.h"
#include "util/atomic_file.h"
#include "util/errno_error.h"
#include "util/file_read.h"
#include "util/unique_fd.h"

namespace sorafumi::speech {

namespace {

namespace fs = std::filesystem;
using Shape = std::vector<int64_t>;

constexpr int32_t kMagic = 0x67676D6C;  // "ggml"

// The transformers names of a layer's parts, and the engine's.
const std::map<std::string, std::string>& layerParts() {
  static const std::map<std::string, std::string> parts{
      {"self_attn.k_proj", "attn.key"},
      {"self_attn.q_proj", "attn.query"},
      {"self_attn.v_proj", "attn.value"},
      {"self_attn.out_proj", "attn.out"},
      {"self_attn_layer_norm", "attn_ln"},
      {"encoder_attn.q_proj", "cross_attn.query"},
      {"encoder_attn.k_proj", "cross_attn.key"},
      {"encoder_attn.v_proj", "cross_attn.value"},
      {"encoder_attn.out_proj", "cross_attn.out"},
      {"encoder_attn_layer_norm", "cross_attn_ln"},
      {"fc1", "mlp.0"},
      {"fc2", "mlp.2"},
      {"final_layer_norm", "mlp_ln"},
  };
  return parts;
}

const std::map<std::string, std::string>& otherParts() {
  static const std::map<std::string, std::string> parts{
      {"encoder.layer_norm.bias", "encoder.ln_post.bias"},
      {"encoder.layer_norm.weight", "encoder.ln_post.weight"},
      {"encoder.embed_positions.weight", "encoder.positional_embedding"},
      {"decoder.layer_norm.bias", "decoder.ln.bias"},
      {"decoder.layer_norm.weight", "decoder.ln.weight"},
      {"decoder.embed_positions.weight", "decoder.positional_embedding"},
      {"decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
  };
  return parts;
}

// The engine's name for a transformers tensor "model.<rest>", where it has one.
std::string engineName(const std::string& name) {
  std::string rest = name.substr(std::string_view("model.").size());
  for (const char* side : {"encoder.layers.", "decoder.layers."}) {
    if (!rest.starts_with(side)) continue;
    const size_t number = std::string_view(side).size();
    const size_t dot = rest.find('.', number);
    const size_t last = rest.rfind('.');
    const std::string part = rest.substr(dot + 1, last - dot - 1);
    return rest.substr(0, 8) + "blocks." + rest.substr(number, dot - number) + "." +
           layerParts().at(part) + rest.substr(last);
  }
  const auto other = otherParts().find(rest);
  return other == otherParts().end() ? rest : other->second;
}

// Every tensor a Whisper model of `shape` holds, by its transformers name, with its shape as
// stored (rows first). The output projection is the token embedding again; the engine ties it.
std::map<std::string, Shape> expectedTensors(const WhisperShape& s) {
  std::map<std::string, Shape> tensors;
  const int64_t d = s.width;
  const auto layer = [&](const std::string& prefix, bool cross, int64_t feedForward) {
    for (const std::string attention : {"self_attn", cross ? "encoder_attn" : ""}) {
      if (attention.empty()) continue;
      for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
        tensors[prefix + attention + "." + projection + ".weight"] = {d, d};
        if (std::string_view(projection) != "k_proj") {
          tensors[prefix + attention + "." + projection + ".bias"] = {d};
        }
      }
      tensors[prefix + attention + "_layer_norm.weight"] = {d};
      tensors[prefix + attention + "_layer_norm.bias"] = {d};
    }
    tensors[prefix + "fc1.weight"] = {feedForward, d};
    tensors[prefix + "fc1.bias"] = {feedForward};
    tensors[prefix + "fc2.weight"] = {d, feedForward};
    tensors[prefix + "fc2.bias"] = {d};
    tensors[prefix + "final_layer_norm.weight"] = {d};
    tensors[prefix + "final_layer_norm.bias"] = {d};
  };
  tensors["model.encoder.conv1.weight"] = {d, s.mels, 3};
  tensors["model.encoder.conv1.bias"] = {d};
  tensors["model.encoder.conv2.weight"] = {d, d, 3};
  tensors["model.encoder.conv2.bias"] = {d};
  tensors["model.encoder.embed_positions.weight"] = {s.audioContext, d};
  tensors["model.encoder.layer_norm.weight"] = {d};
  tensors["model.encoder.layer_norm.bias"] = {d};
  for (int64_t i = 0; i < s.audioLayers; ++i) {
    layer("model.encoder.layers." + std::to_string(i) + ".", false, s.audioFeedForward);
  }
  tensors["model.decoder.embed_tokens.weight"] = {s.vocabulary, d};
  tensors["model.decoder.embed_positions.weight"] = {s.textContext, d};
  tensors["model.decoder.layer_norm.weight"] = {d};
  tensors["model.decoder.layer_norm.bias"] = {d};
  for (int64_t i = 0; i < s.textLayers; ++i) {
    layer("model.decoder.layers." + std::to_string(i) + ".", true, s.textFeedForward);
  }
  return tensors;
}

std::string textOf(const fs::path& file) {
  const util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) throw Failure(file.string() + " がありません");
    util::throwErrno(file);
  }
  return util::readAll(fd.get(), file);
}

// The mel filters a repository stores (preprocessor_config.json's mel_filters, in either
// orientation), else Whisper's own.
std::vector<float> filtersOf(const fs::path& folder, int64_t mels) {
  const fs::path file = folder / "preprocessor_config.json";
  if (!fs::exists(file)) return melFilters(static_cast<int>(mels));
  std::vector<std::vector<float>> rows;
  try {
    const nlohmann::json config = nlohmann::json::parse(textOf(file));
    if (!config.contains("mel_filters")) return melFilters(static_cast<int>(mels));
    for (const nlohmann::json& row : config.at("mel_filters")) {
      std::vector<float>& values = rows.emplace_back();
      for (const nlohmann::json& value : row) {
        const std::optional<float> weight = floatOf(value);
        if (!weight) throw Failure(file.string() + " の mel_filters に数でない値があります");
        values.push_back(*weight);
      }
    }
  } catch (const nlohmann::json::exception& error) {
    throw Failure(file.string() + " が読めません（" + error.what() + "）");
  }
  const auto rowsOf = [](const auto& m) { return static_cast<int64_t>(m.size()); };
  const bool bandsFirst = rowsOf(rows) == mels;
  std::vector<float> filters;
  for (int64_t m = 0; m < mels; ++m) {
    for (int64_t bin = 0; bin < kFrequencyBins; ++bin) {
      const auto& row = rows.at(static_cast<size_t>(bandsFirst ? m : bin));
      const size_t column = static_cast<size_t>(bandsFirst ? bin : m);
      if (row.size() != static_cast<size_t>(bandsFirst ? kFrequencyBins : mels)) {
        throw Failure(file.string() + " の mel_filters の形が " + std::to_string(mels) +
                      " 帯域と合いません");
      }
      filters.push_back(row[column]);
    }
  }
  if (!bandsFirst && rowsOf(rows) != kFrequencyBins) {
    throw Failure(file.string() + " の mel_filters の形が " + std::to_string(mels) +
                  " 帯域と合いません");
  }
  return filters;
}

// Each stored tensor that the engine reads, checked against what the config says the model
// holds: none missing, none unknown, every shape as the config gives it.
std::vector<StoredTensor> checkedTensors(std::vector<StoredTensor> stored,
                                         const WhisperShape& shape, const fs::path& file) {
  std::map<std::string, Shape> expected = expectedTensors(shape);
  std::vector<StoredTensor> kept;
  for (StoredTensor& tensor : stored) {
    if (tensor.name == "proj_out.weight") continue;
    const auto found = expected.find(tensor.name);
    if (found == expected.end()) {
      throw Failure(file.string() + " に Whisper にはないテンソル " + tensor.name + " があります");
    }
    if (found->second != tensor.shape) {
      throw Failure(file.string() + " のテンソル " + tensor.name +
                    " の形が config.json と合いません");
    }
    expected.erase(found);
    kept.push_back(std::move(tensor));
  }
  if (!expected.empty()) {
    throw Failure(file.string() + " にテンソル " + expected.begin()->first + " がありません");
  }
  return kept;
}

void putInt(std::string& out, int64_t value) {
  const auto bits = static_cast<uint32_t>(static_cast<int32_t>(value));
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

void putFloats(std::string& out, const std::vector<float>& values) {
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

ggml_type ggmlTypeOf(WeightType weights) {
  switch (weights) {
    case WeightType::q8_0:
      return GGML_TYPE_Q8_0;
    case WeightType::q5_0:
      return GGML_TYPE_Q5_0;
    case WeightType::f16:
      break;
  }
  return GGML_TYPE_F16;
}

// The sizes' record of the weights' type: ggml's file type, and for a quantised one the version
// of the quantisation's format with it, as the quantize tool writes it.
int64_t fileTypeOf(WeightType weights) {
  switch (weights) {
    case WeightType::q8_0:
      return GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0;
    case WeightType::q5_0:
      return GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q5_0;
    case WeightType::f16:
      break;
  }
  return GGML_FTYPE_MOSTLY_F16;
}

// The file's beginning: magic, sizes, mel filters and the text tokens.
std::string headerOf(const WhisperShape& s, const std::vector<float>& filters,
                     const std::vector<std::string>& tokens, WeightType weights) {
  std::string out;
  putInt(out, kMagic);
  for (const int64_t value : {s.vocabulary, s.audioContext, s.width, s.audioHeads, s.audioLayers,
                              s.textContext, s.width, s.textHeads, s.textLayers, s.mels}) {
    putInt(out, value);
  }
  putInt(out, fileTypeOf(weights));
  putInt(out, s.mels);
  putInt(out, kFrequencyBins);
  putFloats(out, filters);
  putInt(out, static_cast<int64_t>(tokens.size()));
  for (const std::string& token : tokens) {
    putInt(out, static_cast<int64_t>(token.size()));
    out += token;
  }
  return out;
}

// One tensor as the engine reads it: its dimensions (those of length 1 left out, the convolution
// biases a column), innermost first, its name, and its values, in f32 where the engine keeps
// them so (vectors, the biases of the convolutions, the positional embeddings), else f16, or
// quantised where asked and the tensor is a matrix.
std::string tensorRecord(const std::string& name, Shape shape, std::vector<float> values,
                         WeightType weights, const fs::path& file) {
  std::erase(shape, 1);
  const bool convolutionBias = name == "encoder.conv1.bias" || name == "encoder.conv2.bias";
  if (convolutionBias) shape.push_back(1);
  const bool f32 = shape.size() < 2 || convolutionBias || name.ends_with("positional_embedding");
  const ggml_type type = f32                                               ? GGML_TYPE_F32
                         : shape.size() == 2 && weights != WeightType::f16 ? ggmlTypeOf(weights)
                                                                           : GGML_TYPE_F16;
  std::string out;
  putInt(out, static_cast<int64_t>(shape.size()));
  putInt(out, static_cast<int64_t>(name.size()));
  putInt(out, type);
  for (auto dimension = shape.rbegin(); dimension != shape.rend(); ++dimension) {
    putInt(out, *dimension);
  }
  out += name;
  if (type == GGML_TYPE_F32) {
    putFloats(out, values);
    return out;
  }
  std::vector<ggml_fp16_t> halves(values.size());
  ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(values.size()));
  if (type == GGML_TYPE_F16) {
    out.append(reinterpret_cast<const char*>(halves.data()), halves.size() * sizeof(ggml_fp16_t));
    return out;
  }
  const int64_t row = shape.back();
  if (row % ggml_blck_size(type) != 0) {
    throw Failure(file.string() + " のテンソル " + name + " は " + ggml_type_name(type) +
                  " に量子化できない形です");
  }
  ggml_fp16_to_fp32_row(halves.data(), values.data(), static_cast<int64_t>(values.size()));
  const int64_t rows = static_cast<int64_t>(values.size()) / row;
  std::string quantised(ggml_row_size(type, row) * static_cast<size_t>(rows), '\0');
  ggml_quantize_chunk(type, values.data(), quantised.data(), 0, rows, row, nullptr);
  return out + quantised;
}

}  // namespace

WhisperShape whisperShapeOf(std::string_view configJson, const fs::path& file) {
  WhisperShape s;
  try {
    const nlohmann::json config = nlohmann::json::parse(configJson);
    if (!config.is_object() || config.value("model_type", "") != "whisper") {
      throw Failure(
          file.string() +
          " は Whisper のモデルの設定ではありません（model_type が whisper ではありません）");
    }
    const auto size = [&](const char* key) {
      const int64_t value = wholeNumberOf(config.at(key)).value_or(0);
      // Past these no Whisper goes, and the engine's sizes are 32-bit.
      if (value <= 0 || value > (int64_t{1} << 20)) {
        throw Failure(file.string() + " の " + key + " が正しくありません");
      }
      return value;
    };
    s.vocabulary = size("vocab_size");
    s.audioContext = size("max_source_positions");
    s.width = size("d_model");
    s.audioHeads = size("encoder_attention_heads");
    s.audioLayers = size("encoder_layers");
    s.audioFeedForward = size("encoder_ffn_dim");
    // max_length where it is given and not 0, else max_target_positions, as converters take it.
    s.textContext =
        config.contains("max_length") && wholeNumberOf(config["max_length"]).value_or(0) != 0
            ? size("max_length")
            : size("max_target_positions");
    s.textHeads = size("decoder_attention_heads");
    s.textLayers = size("decoder_layers");
    s.textFeedForward = size("decoder_ffn_dim");
    s.mels = size("num_mel_bins");
    if (s.audioFeedForward != 4 * s.width || s.textFeedForward != 4 * s.width) {
      throw Failure(file.string() +
                    " のモデルは whisper.cpp では動かない形です（encoder_ffn_dim と "
                    "decoder_ffn_dim が d_model の 4 倍ではありません）");
    }
  } catch (const nlohmann::json::exception& error) {
    throw Failure(file.string() + " が読めません（" + error.what() + "）");
  }
  return s;
}

WhisperShape whisperShapeIn(const fs::path& folder) {
  return whisperShapeOf(textOf(folder / "config.json"), folder / "config.json");
}

void convertToGgml(const fs::path& folder, const fs::path& destination, WeightType weights,
                   std::string_view temporaryPrefix) {
  const WhisperShape shape = whisperShapeIn(folder);
  const std::vector<std::string> tokens =
      textTokens(textOf(folder / "vocab.json"), shape.vocabulary, folder / "vocab.json");
  const std::vector<float> filters = filtersOf(folder, shape.mels);

  const fs::path weightsFile = folder / "model.safetensors";
  const util::UniqueFd fd(::open(weightsFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) throw Failure(weightsFile.string() + " がありません");
    util::throwErrno(weightsFile);
  }
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) util::throwErrno(weightsFile);
  const std::vector<StoredTensor> tensors =
      checkedTensors(safetensorsIndex(fd.get(), static_cast<uint64_t>(facts.st_size), weightsFile),
                     shape, weightsFile);

  util::AtomicFile out(destination, temporaryPrefix);
  out.write(headerOf(shape, filters, tokens, weights));
  for (const StoredTensor& tensor : tensors) {
    out.write(tensorRecord(engineName(tensor.name), tensor.shape,
                           tensorValues(fd.get(), tensor, weightsFile), weights, weightsFile));
  }
  out.commit();
}

}  // namespace sorafumi::speech
