#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorafumi::speech {

// One tensor of a safetensors file: its name, element type and shape as stored, and where its
// bytes lie, counted from the start of the file.
struct StoredTensor {
  std::string name;
  std::string dtype;  // "F32", "F16" or "BF16": the types Whisper's weights are published in
  std::vector<int64_t> shape;
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// The tensors of the safetensors file `fd` of `size` bytes, in the order of their names. The
// format: the header's length as 8 bytes little-endian, the header, a JSON object naming each
// tensor's dtype, shape and data_offsets (from the end of the header), then the data. Throws
// Failure naming `file` where the header is not that, a tensor's bytes lie past the end of the
// file, or disagree with its shape and type.
std::vector<StoredTensor> safetensorsIndex(int fd, uint64_t size,
                                           const std::filesystem::path& file);

// The tensor's values, read from the open file `fd`, widened to floats (exactly, from each of
// the three types).
std::vector<float> tensorValues(int fd, const StoredTensor& tensor,
                                const std::filesystem::path& file);

}  // namespace sorafumi::speech
