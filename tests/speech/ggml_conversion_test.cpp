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
#include "support/miniature_whisper.h"
#include "support/temp_dir.h"

using namespace sorafumi;
using namespace sorafumi::speech;

namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(in.number(), kMiniMels);
  EXPECT_EQ(in.number(), kFrequencyBins);
  head.filters = in.take(kMiniMels * kFrequencyBins * sizeof(float));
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
    MiniatureRepository repository;
    repository.config = miniatureConfig(textLayers);
    repository.tensors = miniatureTensors(textLayers);
    writeMiniature(dir / "repo", repository);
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
      for (const MiniatureTensor& tensor : repository.tensors) {
        if (tensor.name != storedName) continue;
        for (size_t i = 0; i < w.values.size(); ++i)
          ASSERT_EQ(w.values[i], miniatureValue(tensor, i));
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
  const MiniatureRepository repository;
  writeMiniature(dir / "repo", repository);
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
  for (const MiniatureTensor& tensor : repository.tensors) {
    if (tensor.name != "model.decoder.layers.0.self_attn.q_proj.weight") continue;
    float largest = 0;
    for (size_t i = 0; i < 8; ++i) largest = std::max(largest, std::abs(miniatureValue(tensor, i)));
    for (size_t i = 0; i < query.values.size(); ++i) {
      ASSERT_NEAR(query.values[i], miniatureValue(tensor, i), largest / 127 / 2 + 1e-6) << i;
    }
  }
}

// A repository that is not a Whisper model in the transformers format gets its line, naming
// the file and what is wrong, before anything is written: nothing is left where the model
// would go, nor beside it.
struct BadRepository {
  const char* name;
  std::function<void(MiniatureRepository&)> change;
  std::string says;  // a part of the line
};

void PrintTo(const BadRepository& c, std::ostream* out) {
  *out << c.name;
}

class BadRepositories : public testing::TestWithParam<BadRepository> {};

TEST_P(BadRepositories, GetTheirLineAndLeaveNothing) {
  const TempDir dir;
  MiniatureRepository repository;
  GetParam().change(repository);
  writeMiniature(dir / "repo", repository);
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
                      [](MiniatureRepository& r) { r.config = miniatureConfig(1, "wav2vec2"); },
                      "config.json は Whisper のモデルの設定ではありません"},
        BadRepository{"feed-forward layers the engine does not build",
                      [](MiniatureRepository& r) {
                        r.config = mangled(r.config, R"("encoder_ffn_dim": 128)",
                                           R"("encoder_ffn_dim": 96)");
                      },
                      "whisper.cpp では動かない形です"},
        BadRepository{
            "a size missing",
            [](MiniatureRepository& r) { r.config = mangled(r.config, R"("d_model")", R"("x")"); },
            "config.json が読めません"},
        BadRepository{"vocab.json missing", [](MiniatureRepository& r) { r.withVocab = false; },
                      "vocab.json がありません"},
        BadRepository{"a tokenizer of another kind",
                      [](MiniatureRepository& r) { r.vocab = R"({"a": 0, "▁b": 1})"; },
                      "vocab.json は Whisper のトークナイザーではありません"},
        // Found by the fuzzer: a number past what the reader's type takes is no number here.
        BadRepository{"an id that is not a whole number",
                      [](MiniatureRepository& r) { r.vocab = R"({"a": 1e29})"; },
                      "番号が整数ではありません"},
        BadRepository{"an offset that is not a whole number",
                      [](MiniatureRepository& r) {
                        r.spoil = [](std::string& w) {
                          // Of the same length: the header's own length stays right.
                          w = mangled(w, R"("data_offsets": [0, )", R"("data_offsets":[0.5,)");
                        };
                      },
                      "のデータの位置が正しくありません"},
        // The engine numbers the text tokens by their place in its file.
        BadRepository{"a gap among the text tokens",
                      [](MiniatureRepository& r) { r.vocab = R"({"a": 0, "c": 2})"; },
                      "トークンの番号 1 がありません"},
        BadRepository{"a tensor of the wrong shape",
                      [](MiniatureRepository& r) {
                        r.tensors[7].shape = {kMiniVocabulary + 1, kMiniWidth};
                      },
                      "model.decoder.embed_tokens.weight の形が config.json と合いません"},
        BadRepository{"a tensor missing",
                      [](MiniatureRepository& r) { r.tensors.erase(r.tensors.begin() + 5); },
                      "テンソル model.encoder.layer_norm.weight がありません"},
        BadRepository{"a decoder layer more than the config says",
                      [](MiniatureRepository& r) { r.tensors = miniatureTensors(2); },
                      "Whisper にはないテンソル model.decoder.layers.1."},
        BadRepository{"a type the weights are not published in",
                      [](MiniatureRepository& r) { r.tensors[0].dtype = "I64"; },
                      "model.encoder.conv1.weight の型 I64 は扱えません"},
        BadRepository{"truncated",
                      [](MiniatureRepository& r) {
                        r.spoil = [](std::string& w) { w.resize(w.size() - 1); };
                      },
                      "のデータがファイルの外を指しています"},
        BadRepository{"a header claiming more bytes than the file has",
                      [](MiniatureRepository& r) {
                        r.spoil = [](std::string& w) {
                          w.replace(0, 8, littleEndian(w.size(), 8));
                        };
                      },
                      "ヘッダーの長さが正しくありません"},
        BadRepository{"a header that is not JSON",
                      [](MiniatureRepository& r) { r.spoil = [](std::string& w) { w[8] = '['; }; },
                      "model.safetensors は safetensors の形式として読めません（ヘッダー"},
        BadRepository{"shorter than its header's length",
                      [](MiniatureRepository& r) { r.spoil = [](std::string& w) { w.resize(5); }; },
                      "ファイルが短すぎます"}),
    caseName<BadRepository>);
