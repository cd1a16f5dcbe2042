/*
 * Reads tensors out of a safetensors file through a descriptor the caller has opened.
 * safetensorsIndex reads the length prefix and the JSON header, and turns each entry into a
 * StoredTensor whose place has been checked against the file's size. tensorValues then takes one
 * such tensor and reads only its bytes, so the weights need not be in memory together. Nothing is
 * kept between calls: the descriptor must still refer to the same file when the values are read.
 */
#include "speech/safetensors.h"

#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/failure.h"
#include "ggml.h"
#include "speech/json_numbers.h"
#include "util/file_read.h"

namespace sorafumi::speech {

namespace {

// A header of more than this is no model's: Whisper's largest names about 1,300 tensors in
// 200 kB.
constexpr uint64_t kLongestHeader = uint64_t{100} << 20;

[[noreturn]] void broken(const std::filesystem::path& file, const std::string& why) {
  throw Failure(file.string() + " は safetensors の形式として読めません（" + why + "）");
}

// 0 stands for a type that is not handled. tensorOf refuses such a tensor, so tensorValues can
// divide by this for every tensor of the index.
uint64_t elementBytes(const std::string& dtype) {
  if (dtype == "F32") return 4;
  if (dtype == "F16" || dtype == "BF16") return 2;
  return 0;
}

// Reserves `size` bytes up front, so a length taken from the file must be checked against the
// file's size before it comes here.
std::string readBytes(int fd, uint64_t at, uint64_t size, const std::filesystem::path& file) {
  std::string bytes;
  bytes.reserve(size);
  util::readRange(fd, static_cast<off_t>(at), static_cast<off_t>(size), file,
                  [&](std::span<const char> block) { bytes.append(block.data(), block.size()); });
  if (bytes.size() != size) broken(file, "ファイルが途中で切れています");
  return bytes;
}

StoredTensor tensorOf(const std::string& name, const nlohmann::json& entry, uint64_t dataStart,
                      uint64_t dataSize, const std::filesystem::path& file) {
  StoredTensor tensor;
  tensor.name = name;
  const auto& offsets = entry.at("data_offsets");
  tensor.dtype = entry.at("dtype").get<std::string>();
  const uint64_t element = elementBytes(tensor.dtype);
  if (element == 0) broken(file, name + " の型 " + tensor.dtype + " は扱えません");
  // A missing key or a list that is too short throws from at(), which safetensorsIndex turns into
  // the same Failure as broken JSON.
  const std::optional<int64_t> first = wholeNumberOf(offsets.at(0));
  const std::optional<int64_t> last = wholeNumberOf(offsets.at(1));
  if (!first || !last || *first < 0) broken(file, name + " のデータの位置が正しくありません");
  const auto begin = static_cast<uint64_t>(*first);
  const auto end = static_cast<uint64_t>(*last);
  // A negative `last` has wrapped to a huge `end`, but it is caught by *first > *last, as `first`
  // is known not to be negative.
  if (offsets.size() != 2 || *first > *last || end > dataSize) {
    broken(file, name + " のデータがファイルの外を指しています");
  }
  uint64_t count = 1;
  for (const auto& dimension : entry.at("shape")) {
    const int64_t length = wholeNumberOf(dimension).value_or(-1);
    // Keeps the product within a eighth of the 64-bit range, so the multiplication by the element
    // size below cannot overflow. A length of 0 is allowed and skips the division; an empty shape
    // leaves the count at 1, a scalar.
    if (length < 0 || (length > 0 && count > std::numeric_limits<uint64_t>::max() / 8 /
                                                 static_cast<uint64_t>(length))) {
      broken(file, name + " の形が正しくありません");
    }
    count *= static_cast<uint64_t>(length);
    tensor.shape.push_back(length);
  }
  // For example, F32 with shape [2, 3] needs 6 * 4 = 24 bytes, so offsets [0, 24] pass and [0, 20]
  // do not.
  if (count * element != end - begin) broken(file, name + " の大きさが形と合いません");
  tensor.offset = dataStart + begin;
  tensor.bytes = end - begin;
  return tensor;
}

}  // namespace

std::vector<StoredTensor> safetensorsIndex(int fd, uint64_t size,
                                           const std::filesystem::path& file) {
  if (size < 8) broken(file, "ファイルが短すぎます");
  const std::string prefix = readBytes(fd, 0, 8, file);
  uint64_t length = 0;
  // Goes from the last byte to the first, as the lowest comes first: 10 01 00 … (hex) gives 0x110
  // = 272, and the data then starts at byte 280. Without the unsigned cast, a byte of 0x80 or more
  // could be sign-extended over the higher ones.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(prefix[i]);
  if (length > kLongestHeader || length > size - 8)
    broken(file, "ヘッダーの長さが正しくありません");

  std::vector<StoredTensor> tensors;
  try {
    const nlohmann::json header = nlohmann::json::parse(readBytes(fd, 8, length, file));
    if (!header.is_object()) broken(file, "ヘッダーが JSON のオブジェクトではありません");
    for (const auto& [name, entry] : header.items()) {
      if (name == "__metadata__") continue;
      tensors.push_back(tensorOf(name, entry, 8 + length, size - 8 - length, file));
    }
  } catch (const nlohmann::json::exception& error) {
    broken(file, std::string("ヘッダー: ") + error.what());
  }
  return tensors;
}

std::vector<float> tensorValues(int fd, const StoredTensor& tensor,
                                const std::filesystem::path& file) {
  const std::string bytes = readBytes(fd, tensor.offset, tensor.bytes, file);
  const size_t count = tensor.bytes / elementBytes(tensor.dtype);
  std::vector<float> values(count);
  if (tensor.dtype == "F32") {
    std::memcpy(values.data(), bytes.data(), bytes.size());
  } else if (tensor.dtype == "F16") {
    std::vector<ggml_fp16_t> halves(count);
    std::memcpy(halves.data(), bytes.data(), bytes.size());
    ggml_fp16_to_fp32_row(halves.data(), values.data(), static_cast<int64_t>(count));
  } else {  // BF16: the upper half of an F32
    for (size_t i = 0; i < count; ++i) {
      uint16_t half = 0;
      std::memcpy(&half, bytes.data() + 2 * i, 2);
      // The lower 16 bits become zero: 0x3F80 turns into 0x3F800000, which is 1.0.
      values[i] = std::bit_cast<float>(static_cast<uint32_t>(half) << 16);
    }
  }
  return values;
}

}  // namespace sorafumi::speech
