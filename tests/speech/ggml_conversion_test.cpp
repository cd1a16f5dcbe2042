// The conversion of a Whisper model in the transformers format, on a miniature one written
// here: what the engine's file holds, and every way a repository can fail to be such a model.
// The conversion of a real one, byte for byte, is in tests/quality/real_model_engine_test.cpp.
#include "speech/ggml_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ggml.h"
#include "speech/mel_filters.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

using namespace sorafumi;
using namespace sorafumi::speech;

namespace {

namespace fs = std::filesystem;

// A stored tensor of the miniature: its name, type and shape; its values count from `first`.
struct Tensor {
  std::string name;
  std::vector<int64_t> shape;
  std::string dtype = "F32";
  float first = 0;
};

// The miniature's sizes: one encoder layer, `textLayers` decoder layers, 80 mel bands.
// Whisper's layers are four times as wide as the model; rows of 32 quantise in whole blocks.
constexpr int64_t kWidth = 32, kFeedForward = 4 * kWidth, kVocabulary = 6, kAudioContext = 3,
                  kTextContext = 2, kMels = 80;

std::string configOf(int64_t textLayers, const std::string& modelType = "whisper") {
  return R"({"model_type": ")" + modelType + R"(", "vocab_size": )" + std::to_string(kVocabulary) +
         R"(, "max_source_positions": )" + std::to_string(kAudioContext) + R"(, "d_model": )" +
         std::to_string(kWidth) +
         R"(, "encoder_attention_heads": 2, "encoder_layers": 1, "encoder_ffn_dim": )" +
         std::to_string(kFeedForward) + R"(, "max_target_positions": )" +
         std::to_string(kTextContext) + R"(, "decoder_attention_heads": 2, "decoder_layers": )" +
         std::to_string(textLayers) + R"(, "decoder_ffn_dim": )" + std::to_string(kFeedForward) +
         R"(, "num_mel_bins": )" + std::to_string(kMels) + "}";
}

// GPT-2's byte table writes the space as "Ġ" (U+0120) and "é"'s second byte 0xA9 as "©".
const char* const kVocab =
    R"({"a": 0, "Ġb": 1, "Ã©": 2, "c": 3, "<|endoftext|>": 4, "<|startoftranscript|>": 5})";

std::vector<Tensor> tensorsOf(int64_t textLayers) {
  std::vector<Tensor> tensors{
      {"model.encoder.conv1.weight", {kWidth, kMels, 3}},
      {"model.encoder.conv1.bias", {kWidth}},
      {"model.encoder.conv2.weight", {kWidth, kWidth, 3}, "F16"},
      {"model.encoder.conv2.bias", {kWidth}},
      {"model.encoder.embed_positions.weight", {kAudioContext, kWidth}, "BF16"},
      {"model.encoder.layer_norm.weight", {kWidth}},
      {"model.encoder.layer_norm.bias", {kWidth}},
      {"model.decoder.embed_tokens.weight", {kVocabulary, kWidth}},
      {"model.decoder.embed_positions.weight", {kTextContext, kWidth}},
      {"model.decoder.layer_norm.weight", {kWidth}},
      {"model.decoder.layer_norm.bias", {kWidth}},
      {"proj_out.weight", {kVocabulary, kWidth}},
  };
  const auto layer = [&](const std::string& prefix, bool cross) {
    for (const std::string& attention : cross
                                            ? std::vector<std::string>{"self_attn", "encoder_attn"}
                                            : std::vector<std::string>{"self_attn"}) {
      for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
        tensors.push_back({prefix + attention + "." + projection + ".weight", {kWidth, kWidth}});
        if (std::string(projection) != "k_proj") {
          tensors.push_back({prefix + attention + "." + projection + ".bias", {kWidth}});
        }
      }
      tensors.push_back({prefix + attention + "_layer_norm.weight", {kWidth}});
      tensors.push_back({prefix + attention + "_layer_norm.bias", {kWidth}});
    }
    tensors.push_back({prefix + "fc1.weight", {kFeedForward, kWidth}});
    tensors.push_back({prefix + "fc1.bias", {kFeedForward}});
    tensors.push_back({prefix + "fc2.weight", {kWidth, kFeedForward}});
    tensors.push_back({prefix + "fc2.bias", {kWidth}});
    tensors.push_back({prefix + "final_layer_norm.weight", {kWidth}});
    tensors.push_back({prefix + "final_layer_norm.bias", {kWidth}});
  };
  layer("model.encoder.layers.0.", false);
  for (int64_t i = 0; i < textLayers; ++i) {
    layer("model.decoder.layers." + std::to_string(i) + ".", true);
  }
  float first = 0;
  for (Tensor& tensor : tensors) {
    tensor.first = first;
    first += 1;
  }
  return tensors;
}

// The value `i` of a tensor counting from `first`, exact in each of the three types.
float valueAt(const Tensor& tensor, size_t i) {
  return tensor.first / 8 + static_cast<float>(i % 8) * 0.25f;
}

std::string littleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The bytes of a safetensors file holding `tensors`.
std::string safetensorsOf(const std::vector<Tensor>& tensors) {
  std::string header = R"({"__metadata__": {"format": "pt"})";
  std::string data;
  for (const Tensor& tensor : tensors) {
    size_t count = 1;
    std::string shape;
    for (const int64_t length : tensor.shape) {
      count *= static_cast<size_t>(length);
      shape += (shape.empty() ? "" : ", ") + std::to_string(length);
    }
    const size_t begin = data.size();
    for (size_t i = 0; i < count; ++i) {
      const float value = valueAt(tensor, i);
      uint32_t bits = 0;
      std::memcpy(&bits, &value, 4);
      if (tensor.dtype == "F32") {
        data += littleEndian(bits, 4);
      } else if (tensor.dtype == "BF16") {
        data += littleEndian(bits >> 16, 2);
      } else {
        data += littleEndian(ggml_fp32_to_fp16(value), 2);
      }
    }
    header += R"(, ")" + tensor.name + R"(": {"dtype": ")" + tensor.dtype + R"(", "shape": [)" +
              shape + R"(], "data_offsets": [)" + std::to_string(begin) + ", " +
              std::to_string(data.size()) + "]}";
  }
  header += "}";
  return littleEndian(header.size(), 8) + header + data;
}

// A repository of the miniature, with what each case changes.
struct Repository {
  std::string config = configOf(1);
  std::string vocab = kVocab;
  std::vector<Tensor> tensors = tensorsOf(1);
  std::function<void(std::string&)> spoil;  // of the safetensors bytes
  bool withVocab = true;
};

void writeRepository(const fs::path& folder, const Repository& r) {
  fs::create_directories(folder);
  writeFile(folder / "config.json", r.config);
  if (r.withVocab) writeFile(folder / "vocab.json", r.vocab);
  std::string weights = safetensorsOf(r.tensors);
  if (r.spoil) r.spoil(weights);
  writeFile(folder / "model.safetensors", weights);
}

// Reads the engine's file as its loader does.
class GgmlReader {
 public:
  explicit GgmlReader(std::string bytes) : bytes_(std::move(bytes)) {}
  int32_t number() {
    int32_t value = 0;
    std::memcpy(&value, take(4).data(), 4);
    return value;
  }
  std::string take(size_t count) {
    if (at_ + count > bytes_.size()) throw std::runtime_error("past the end");
    std::string out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

struct Written {
  int32_t dims, type;
  std::vector<int32_t> shape;  // innermost first
  std::vector<float> values;
};

// The file's sizes, mel filters and text tokens, as the loader reads them first.
struct Head {
  std::vector<int32_t> sizes;
  std::string filters;
  std::vector<std::string> tokens;
};

Head headOf(GgmlReader& in) {
  Head head;
  EXPECT_EQ(in.number(), 0x67676D6C);
  for (int i = 0; i < 11; ++i) head.sizes.push_back(in.number());
  EXPECT_EQ(in.number(), kMels);
  EXPECT_EQ(in.number(), kFrequencyBins);
  head.filters = in.take(kMels * kFrequencyBins * sizeof(float));
  head.tokens.resize(static_cast<size_t>(in.number()));
  for (std::string& token : head.tokens) token = in.take(static_cast<size_t>(in.number()));
  return head;
}

// The tensors after the head, by name, their values read back as floats whatever their type.
std::map<std::string, Written> tensorsIn(GgmlReader& in) {
  std::map<std::string, Written> written;
  while (!in.atEnd()) {
    Written w;
    w.dims = in.number();
    const int32_t nameLength = in.number();
    w.type = in.number();
    int64_t count = 1;
    for (int i = 0; i < w.dims; ++i) {
      w.shape.push_back(in.number());
      count *= w.shape.back();
    }
    const std::string name = in.take(static_cast<size_t>(nameLength));
    const auto type = static_cast<ggml_type>(w.type);
    const int64_t row = w.shape.front();
    const std::string data = in.take(ggml_row_size(type, row) * static_cast<size_t>(count / row));
    w.values.resize(static_cast<size_t>(count));
    if (type == GGML_TYPE_F32) {
      std::memcpy(w.values.data(), data.data(), data.size());
    } else {
      ggml_get_type_traits(type)->to_float(data.data(), w.values.data(), count);
    }
    EXPECT_TRUE(written.emplace(name, w).second) << name;
  }
  return written;
}

}  // namespace

// The file holds the sizes in the loader's order, the mel filters Whisper computes, the text
// tokens as bytes (the special ones left to the engine), and every tensor but the tied output
// projection under the engine's name: matrices in f16, vectors, convolution biases and
// positional embeddings in f32, dimensions of one left out, the values as stored, from F32, F16
// and BF16 alike. A distilled shape, two decoder layers to one encoder layer, converts too.
TEST(ConvertToGgml, WritesTheLayoutTheEngineLoads) {
  for (const int64_t textLayers : {1, 2}) {
    SCOPED_TRACE(textLayers);
    const TempDir dir;
    Repository repository;
    repository.config = configOf(textLayers);
    repository.tensors = tensorsOf(textLayers);
    writeRepository(dir / "repo", repository);
    convertToGgml(dir / "repo", dir / "model.bin");

    GgmlReader in(readFile(dir / "model.bin"));
    const Head head = headOf(in);
    EXPECT_EQ(head.sizes, (std::vector<int32_t>{6, 3, 32, 2, 1, 2, 32, 2,
                                                static_cast<int32_t>(textLayers), 80, 1}));
    const std::vector<float> expected = melFilters(80);
    EXPECT_EQ(head.filters, std::string(reinterpret_cast<const char*>(expected.data()),
                                        expected.size() * sizeof(float)));
    EXPECT_EQ(head.tokens, (std::vector<std::string>{"a", " b", "é", "c"}));
    const std::map<std::string, Written> written = tensorsIn(in);
    EXPECT_EQ(written.size(), repository.tensors.size() - 1);

    const auto expectTensor = [&](const std::string& engineName, const std::string& storedName,
                                  int32_t type, std::vector<int32_t> shape) {
      SCOPED_TRACE(engineName);
      ASSERT_TRUE(written.contains(engineName));
      const Written& w = written.at(engineName);
      EXPECT_EQ(w.type, type);
      EXPECT_EQ(w.shape, shape);
      for (const Tensor& tensor : repository.tensors) {
        if (tensor.name != storedName) continue;
        for (size_t i = 0; i < w.values.size(); ++i) ASSERT_EQ(w.values[i], valueAt(tensor, i));
      }
    };
    expectTensor("encoder.conv1.weight", "model.encoder.conv1.weight", 1, {3, 80, 32});
    expectTensor("encoder.conv1.bias", "model.encoder.conv1.bias", 0, {1, 32});
    expectTensor("encoder.conv2.weight", "model.encoder.conv2.weight", 1, {3, 32, 32});
    expectTensor("encoder.positional_embedding", "model.encoder.embed_positions.weight", 0,
                 {32, 3});
    expectTensor("encoder.ln_post.weight", "model.encoder.layer_norm.weight", 0, {32});
    expectTensor("encoder.blocks.0.attn.query.weight",
                 "model.encoder.layers.0.self_attn.q_proj.weight", 1, {32, 32});
    expectTensor("encoder.blocks.0.mlp.0.weight", "model.encoder.layers.0.fc1.weight", 1,
                 {32, 128});
    expectTensor("decoder.token_embedding.weight", "model.decoder.embed_tokens.weight", 1, {32, 6});
    expectTensor("decoder.positional_embedding", "model.decoder.embed_positions.weight", 0,
                 {32, 2});
    const std::string last = std::to_string(textLayers - 1);
    expectTensor("decoder.blocks." + last + ".cross_attn.value.bias",
                 "model.decoder.layers." + last + ".encoder_attn.v_proj.bias", 0, {32});
    expectTensor("decoder.blocks." + last + ".cross_attn_ln.weight",
                 "model.decoder.layers." + last + ".encoder_attn_layer_norm.weight", 0, {32});
  }
}

// Quantised, the sizes name the type with ggml's version of its format, as the engine's quantize
// tool writes them, and each matrix but those the engine keeps in f32 holds 8-bit blocks that
// read back within half a step of their scale; the rest is as in f16.
TEST(ConvertToGgml, QuantisesTheMatrices) {
  const TempDir dir;
  const Repository repository;
  writeRepository(dir / "repo", repository);
  convertToGgml(dir / "repo", dir / "model.bin", WeightType::q8_0);
  GgmlReader in(readFile(dir / "model.bin"));
  EXPECT_EQ(headOf(in).sizes.back(), GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + 7);
  const std::map<std::string, Written> written = tensorsIn(in);
  for (const auto& [name, w] : written) {
    SCOPED_TRACE(name);
    const bool matrix = w.dims == 2 && name != "encoder.conv1.bias" &&
                        name != "encoder.conv2.bias" && !name.ends_with("positional_embedding");
    EXPECT_EQ(w.type, matrix ? GGML_TYPE_Q8_0 : w.dims == 3 ? GGML_TYPE_F16 : GGML_TYPE_F32);
  }
  const Written& query = written.at("decoder.blocks.0.attn.query.weight");
  for (const Tensor& tensor : repository.tensors) {
    if (tensor.name != "model.decoder.layers.0.self_attn.q_proj.weight") continue;
    float largest = 0;
    for (size_t i = 0; i < 8; ++i) largest = std::max(largest, std::abs(valueAt(tensor, i)));
    for (size_t i = 0; i < query.values.size(); ++i) {
      ASSERT_NEAR(query.values[i], valueAt(tensor, i), largest / 127 / 2 + 1e-6) << i;
    }
  }
}

// A repository that is not a Whisper model in the transformers format gets its line, naming
// the file and what is wrong, before anything is written: nothing is left where the model
// would go, nor beside it.
struct BadRepository {
  const char* name;
  std::function<void(Repository&)> change;
  std::string says;  // a part of the line
};

void PrintTo(const BadRepository& c, std::ostream* out) {
  *out << c.name;
}

class BadRepositories : public testing::TestWithParam<BadRepository> {};

TEST_P(BadRepositories, GetTheirLineAndLeaveNothing) {
  const TempDir dir;
  Repository repository;
  GetParam().change(repository);
  writeRepository(dir / "repo", repository);
  fs::create_directories(dir / "models");
  try {
    convertToGgml(dir / "repo", dir / "models" / "model.bin");
    ADD_FAILURE() << "converted";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.message().find(GetParam().says), std::string::npos) << failure.message();
  } catch (const std::exception& other) {
    ADD_FAILURE() << other.what();
  }
  EXPECT_TRUE(namesIn(dir / "models").empty());
}

std::string mangled(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + from);
  return text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRepositories,
    testing::Values(
        BadRepository{"another model type",
                      [](Repository& r) { r.config = configOf(1, "wav2vec2"); },
                      "config.json は Whisper のモデルの設定ではありません"},
        BadRepository{"feed-forward layers the engine does not build",
                      [](Repository& r) {
                        r.config = mangled(r.config, R"("encoder_ffn_dim": 128)",
                                           R"("encoder_ffn_dim": 96)");
                      },
                      "whisper.cpp では動かない形です"},
        BadRepository{"a size missing",
                      [](Repository& r) { r.config = mangled(r.config, R"("d_model")", R"("x")"); },
                      "config.json が読めません"},
        BadRepository{"vocab.json missing", [](Repository& r) { r.withVocab = false; },
                      "vocab.json がありません"},
        BadRepository{"a tokenizer of another kind",
                      [](Repository& r) { r.vocab = R"({"a": 0, "▁b": 1})"; },
                      "vocab.json は Whisper のトークナイザーではありません"},
        // The engine numbers the text tokens by their place in its file.
        BadRepository{"a gap among the text tokens",
                      [](Repository& r) { r.vocab = R"({"a": 0, "c": 2})"; },
                      "トークンの番号 1 がありません"},
        BadRepository{"a tensor of the wrong shape",
                      [](Repository& r) {
                        r.tensors[7].shape = {kVocabulary + 1, kWidth};
                      },
                      "model.decoder.embed_tokens.weight の形が config.json と合いません"},
        BadRepository{"a tensor missing",
                      [](Repository& r) { r.tensors.erase(r.tensors.begin() + 5); },
                      "テンソル model.encoder.layer_norm.weight がありません"},
        BadRepository{"a decoder layer more than the config says",
                      [](Repository& r) { r.tensors = tensorsOf(2); },
                      "Whisper にはないテンソル model.decoder.layers.1."},
        BadRepository{"a type the weights are not published in",
                      [](Repository& r) { r.tensors[0].dtype = "I64"; },
                      "model.encoder.conv1.weight の型 I64 は扱えません"},
        BadRepository{
            "truncated",
            [](Repository& r) { r.spoil = [](std::string& w) { w.resize(w.size() - 1); }; },
            "のデータがファイルの外を指しています"},
        BadRepository{"a header claiming more bytes than the file has",
                      [](Repository& r) {
                        r.spoil = [](std::string& w) {
                          w.replace(0, 8, littleEndian(w.size(), 8));
                        };
                      },
                      "ヘッダーの長さが正しくありません"},
        BadRepository{"a header that is not JSON",
                      [](Repository& r) { r.spoil = [](std::string& w) { w[8] = '['; }; },
                      "model.safetensors は safetensors の形式として読めません（ヘッダー"},
        BadRepository{"shorter than its header's length",
                      [](Repository& r) { r.spoil = [](std::string& w) { w.resize(5); }; },
                      "ファイルが短すぎます"}),
    caseName<BadRepository>);
