#include "speech/model_file_check.h"

#include <ggml.h>
#include <whisper.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml", as the engine reads it (little-endian)

// Every tensor name the engine looks for is shorter than this; a longer one cannot match.
constexpr int32_t kMaxNameLength = GGML_MAX_NAME;
// Far above any token of the published vocabularies; the engine allocates what the file says.
constexpr uint32_t kMaxTokenLength = 1024;
// Below this a skip reads through the stream's buffer: seeking would refill it every time.
constexpr uint64_t kSeekThreshold = 1 << 16;

// Reads a model file from the front, each read checked against the file's size first, so that
// no length the file claims is acted on before it is known to fit.
class ModelReader {
 public:
  explicit ModelReader(const fs::path& file) : in_(file, std::ios::binary) {
    std::error_code error;
    const uintmax_t size = fs::file_size(file, error);
    if (!error && in_) size_ = size;
  }

  bool atEnd() const { return position_ == size_; }

  // The engine reads values in the host's order and swaps them on big-endian hosts only, so
  // files are little-endian whatever the host.
  bool u32(uint32_t& value) {
    std::array<unsigned char, 4> bytes{};
    if (!take(reinterpret_cast<char*>(bytes.data()), bytes.size())) return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
  }
  bool i32(int32_t& value) {
    uint32_t bits = 0;
    if (!u32(bits)) return false;
    value = static_cast<int32_t>(bits);
    return true;
  }
  // `length` must already be bounded by the caller: it is allocated.
  bool text(std::string& out, uint64_t length) {
    if (length > remaining()) return false;
    out.resize(length);
    return take(out.data(), length);
  }
  bool skip(uint64_t length) {
    if (length > remaining()) return false;
    if (length < kSeekThreshold) {
      in_.ignore(static_cast<std::streamsize>(length));
    } else {
      in_.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    }
    position_ += length;
    return static_cast<bool>(in_);
  }

 private:
  uint64_t remaining() const { return size_ - position_; }
  bool take(char* data, uint64_t length) {
    if (length > remaining()) return false;
    in_.read(data, static_cast<std::streamsize>(length));
    position_ += length;
    return static_cast<bool>(in_);
  }

  std::ifstream in_;
  uint64_t size_ = 0;  // stays 0 for a file that cannot be read, so that every read fails
  uint64_t position_ = 0;
};

bool within(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// A tensor as the engine builds it: dimensions innermost first, unused ones 1, as ggml's ne[].
struct Tensor {
  ggml_type type;
  std::array<int64_t, GGML_MAX_DIMS> ne;
};
using Tensors = std::map<std::string, Tensor>;

void add(Tensors& tensors, const std::string& name, ggml_type type,
         std::initializer_list<int64_t> dims) {
  Tensor tensor{type, {1, 1, 1, 1}};
  size_t i = 0;
  for (int64_t d : dims) tensor.ne[i++] = d;
  tensors[name] = tensor;
}

// Types this ggml can size: removed types remain in its table with a block size of 0.
bool knownType(int32_t type) {
  return within(type, 0, GGML_TYPE_COUNT - 1) && ggml_blck_size(static_cast<ggml_type>(type)) > 0 &&
         ggml_type_size(static_cast<ggml_type>(type)) > 0;
}

// The tensor records from here to the end of the file are exactly `expected`: each names one
// of them, once, with its type and dimensions, and its data lies inside the file. The engine
// builds every expected tensor before reading any record and reads as many bytes as its own
// tensor has, so a record of another type or shape would be read as nonsense. The engine
// ignores fewer than twelve bytes after the last tensor and reads more as another record; a
// complete model ends with its last tensor's data, so any byte after that is taken as damage.
bool tensorsAsExpected(ModelReader& in, const Tensors& expected, TensorBytes* sizes = nullptr) {
  std::set<std::string> seen;
  while (!in.atEnd()) {
    int32_t dims = 0, nameLength = 0, type = 0;
    if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type)) return false;
    // No dimensions stand for a single value: the converter of the voice-activity model
    // writes its one-element output bias that way, and the engine reads it as such.
    if (!within(dims, 0, GGML_MAX_DIMS) || !within(nameLength, 1, kMaxNameLength) ||
        !knownType(type)) {
      return false;
    }
    const auto ggmlType = static_cast<ggml_type>(type);
    std::array<int64_t, GGML_MAX_DIMS> ne{1, 1, 1, 1};
    int64_t elements = 1;
    for (int32_t i = 0; i < dims; ++i) {
      int32_t size = 0;
      if (!in.i32(size) || size <= 0) return false;
      ne[static_cast<size_t>(i)] = size;
      elements *= size;
      // The engine counts elements in 32 bits; this also keeps the byte count from overflowing.
      if (elements > std::numeric_limits<int32_t>::max()) return false;
    }
    if (ne[0] % ggml_blck_size(ggmlType) != 0) return false;
    const uint64_t bytes = ggml_row_size(ggmlType, ne[0]) * static_cast<uint64_t>(elements / ne[0]);
    std::string name;
    if (!in.text(name, static_cast<uint64_t>(nameLength))) return false;
    const auto wanted = expected.find(name);
    if (wanted == expected.end() || wanted->second.type != ggmlType || wanted->second.ne != ne ||
        !seen.insert(name).second || !in.skip(bytes)) {
      return false;
    }
    if (sizes) {
      sizes->total += bytes;
      sizes->largest = std::max(sizes->largest, bytes);
    }
  }
  return seen.size() == expected.size();
}

struct WhisperHeader {
  int32_t vocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead,
      textLayer, mels, fileType;
};

// The type of the large matrices for a file type; none for a file type the engine does not
// know, on which it would abort. The thousands carry a quantisation version it ignores.
std::optional<ggml_type> weightType(int32_t fileType) {
  if (fileType < 0) return std::nullopt;
  const int32_t kind = fileType % GGML_QNT_VERSION_FACTOR;
  switch (kind) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q1_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
      return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(kind));
    default:
      return std::nullopt;
  }
}

bool saneHeader(const WhisperHeader& h) {
  // The engine derives its special tokens from the vocabulary size and indexes its logits
  // with them; only the sizes of the published models (English, multilingual, large-v3) give
  // a layout that fits. The contexts are at most those of every published model, what
  // 30-second windows fill; the engine's working buffers grow with their squares. The other
  // bounds are generous; what matters is that counts and sizes stay small, positive numbers.
  return within(h.vocab, 51864, 51866) && within(h.audioCtx, 1, 1500) &&
         within(h.audioState, 1, 1 << 14) && within(h.audioHead, 1, 256) &&
         h.audioState % h.audioHead == 0 && within(h.audioLayer, 1, 256) &&
         within(h.textCtx, 1, 448) && h.textState == h.audioState && within(h.textHead, 1, 256) &&
         h.textState % h.textHead == 0 && within(h.textLayer, 1, 256) && within(h.mels, 1, 1024) &&
         within(h.fileType, 0, 1 << 16) && weightType(h.fileType).has_value();
}

// The mel filters: the engine fills the encoder's input with as many bands as the filters
// have and runs them over its own FFT size, so both must be what the encoder is built for.
bool melFiltersFit(ModelReader& in, const WhisperHeader& h) {
  int32_t bands = 0, bins = 0;
  return in.i32(bands) && in.i32(bins) && bands == h.mels && bins == 1 + WHISPER_N_FFT / 2 &&
         in.skip(static_cast<uint64_t>(bands) * static_cast<uint64_t>(bins) * sizeof(float));
}

// The stored tokens: no more than the model has (the engine names the rest itself), each of a
// sane length, and among them the single space, which the decoder looks up unguarded.
bool vocabularyFits(ModelReader& in, const WhisperHeader& h) {
  int32_t count = 0;
  if (!in.i32(count) || !within(count, 1, h.vocab)) return false;
  bool space = false;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!in.u32(length) || length > kMaxTokenLength) return false;
    if (length == 1) {
      std::string token;
      if (!in.text(token, 1)) return false;
      space = space || token == " ";
    } else if (!in.skip(length)) {
      return false;
    }
  }
  return space;
}

// The tensors the engine's loader builds from the header, with their names, types and shapes:
// a table, in the loader's order, kept whole so that it reads against the loader.
Tensors whisperTensors(const WhisperHeader& h, ggml_type weights) {
  const ggml_type f32 = GGML_TYPE_F32;
  const ggml_type conv = weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const int64_t a = h.audioState, t = h.textState;
  Tensors tensors;
  const auto attention = [&](const std::string& p, int64_t n) {
    add(tensors, p + "_ln.weight", f32, {n});
    add(tensors, p + "_ln.bias", f32, {n});
    add(tensors, p + ".query.weight", weights, {n, n});
    add(tensors, p + ".query.bias", f32, {n});
    add(tensors, p + ".key.weight", weights, {n, n});
    add(tensors, p + ".value.weight", weights, {n, n});
    add(tensors, p + ".value.bias", f32, {n});
    add(tensors, p + ".out.weight", weights, {n, n});
    add(tensors, p + ".out.bias", f32, {n});
  };
  const auto block = [&](const std::string& p, int64_t n) {
    add(tensors, p + "mlp_ln.weight", f32, {n});
    add(tensors, p + "mlp_ln.bias", f32, {n});
    add(tensors, p + "mlp.0.weight", weights, {n, 4 * n});
    add(tensors, p + "mlp.0.bias", f32, {4 * n});
    add(tensors, p + "mlp.2.weight", weights, {4 * n, n});
    add(tensors, p + "mlp.2.bias", f32, {n});
    attention(p + "attn", n);
  };

  add(tensors, "encoder.positional_embedding", f32, {a, h.audioCtx});
  add(tensors, "encoder.conv1.weight", conv, {3, h.mels, a});
  add(tensors, "encoder.conv1.bias", f32, {1, a});
  add(tensors, "encoder.conv2.weight", conv, {3, a, a});
  add(tensors, "encoder.conv2.bias", f32, {1, a});
  add(tensors, "encoder.ln_post.weight", f32, {a});
  add(tensors, "encoder.ln_post.bias", f32, {a});
  for (int32_t i = 0; i < h.audioLayer; ++i) block("encoder.blocks." + std::to_string(i) + ".", a);

  add(tensors, "decoder.positional_embedding", f32, {t, h.textCtx});
  add(tensors, "decoder.token_embedding.weight", weights, {t, h.vocab});
  add(tensors, "decoder.ln.weight", f32, {t});
  add(tensors, "decoder.ln.bias", f32, {t});
  for (int32_t i = 0; i < h.textLayer; ++i) {
    const std::string p = "decoder.blocks." + std::to_string(i) + ".";
    block(p, t);
    attention(p + "cross_attn", t);
  }
  return tensors;
}

// Silero VAD's tensors as the engine builds them for the sizes wellFormedVadModel requires.
Tensors vadTensors() {
  const ggml_type f16 = GGML_TYPE_F16, f32 = GGML_TYPE_F32;
  Tensors tensors;
  add(tensors, "_model.stft.forward_basis_buffer", f16, {256, 1, 258});
  const std::array<int64_t, 4> in{129, 128, 64, 64}, out{128, 64, 64, 128};
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string p = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    add(tensors, p + "weight", f16, {3, in[i], out[i]});
    add(tensors, p + "bias", f32, {out[i]});
  }
  add(tensors, "_model.decoder.rnn.weight_ih", f32, {128, 512});
  add(tensors, "_model.decoder.rnn.weight_hh", f32, {128, 512});
  add(tensors, "_model.decoder.rnn.bias_ih", f32, {512});
  add(tensors, "_model.decoder.rnn.bias_hh", f32, {512});
  add(tensors, "_model.decoder.decoder.2.weight", f16, {128, 1});
  add(tensors, "_model.decoder.decoder.2.bias", f32, {1});
  return tensors;
}

bool expect(ModelReader& in, std::initializer_list<int32_t> values) {
  for (int32_t want : values) {
    int32_t got = 0;
    if (!in.i32(got) || got != want) return false;
  }
  return true;
}

}  // namespace

std::optional<TensorBytes> whisperTensorBytes(const fs::path& file) {
  ModelReader in(file);
  uint32_t magic = 0;
  if (!in.u32(magic) || magic != kMagic) return std::nullopt;
  WhisperHeader h{};
  for (int32_t* v : {&h.vocab, &h.audioCtx, &h.audioState, &h.audioHead, &h.audioLayer, &h.textCtx,
                     &h.textState, &h.textHead, &h.textLayer, &h.mels, &h.fileType}) {
    if (!in.i32(*v)) return std::nullopt;
  }
  if (!saneHeader(h) || !melFiltersFit(in, h) || !vocabularyFits(in, h)) return std::nullopt;
  TensorBytes sizes;
  if (!tensorsAsExpected(in, whisperTensors(h, *weightType(h.fileType)), &sizes)) {
    return std::nullopt;
  }
  return sizes;
}

bool wellFormedWhisperModel(const fs::path& file) {
  return whisperTensorBytes(file).has_value();
}

bool englishOnlyModel(const fs::path& file) {
  // The engine's own rule for whisper_is_multilingual: the multilingual vocabularies start at
  // this size.
  constexpr int32_t kMultilingualVocabulary = 51865;
  ModelReader in(file);
  uint32_t magic = 0;
  int32_t vocabulary = 0;
  return in.u32(magic) && magic == kMagic && in.i32(vocabulary) && vocabulary > 0 &&
         vocabulary < kMultilingualVocabulary;
}

bool wellFormedVadModel(const fs::path& file) {
  ModelReader in(file);
  uint32_t magic = 0;
  int32_t typeLength = 0, version = 0, context = 0;
  std::string type;
  if (!in.u32(magic) || magic != kMagic || !in.i32(typeLength) || !within(typeLength, 0, 256) ||
      !in.text(type, static_cast<uint64_t>(typeLength))) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!in.i32(version)) return false;
  }
  // The detector's graph takes four STFT frames from each window, so it needs Silero's 512
  // samples (fewer make ggml abort); the context size is read but never used.
  if (!expect(in, {512}) || !in.i32(context) || !within(context, 0, 1 << 16)) return false;
  // Four encoder layers (in, out, kernel), LSTM input and hidden size, final layer in and out.
  return expect(in, {4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, 128, 128, 1}) &&
         tensorsAsExpected(in, vadTensors());
}

}  // namespace sorafumi::speech
