// The readers of a model repository's files, which come from the hub: a safetensors file's
// index and tensors, config.json's shape and vocab.json's tokens. The input's first byte says
// which file the rest is. Each either reads the file or refuses it with a Failure; what it reads
// stays inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "fuzz_check.h"
#include "speech/byte_level_vocab.h"
#include "speech/ggml_conversion.h"
#include "speech/safetensors.h"
#include "util/text.h"
#include "util/unique_fd.h"

using namespace sorafumi;
using namespace sorafumi::speech;

namespace {

void readSafetensors(std::string_view bytes) {
  const util::UniqueFd fd(::memfd_create("model.safetensors", MFD_CLOEXEC));
  FUZZ_CHECK(fd &&
             ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  for (const StoredTensor& tensor : safetensorsIndex(fd.get(), bytes.size(), "model.safetensors")) {
    FUZZ_CHECK(tensor.offset >= 8 && tensor.offset + tensor.bytes <= bytes.size());
    FUZZ_CHECK(tensorValues(fd.get(), tensor, "model.safetensors").size() * 4 >= tensor.bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        readSafetensors(file);
        break;
      case 1: {
        const WhisperShape shape = whisperShapeOf(file, "config.json");
        FUZZ_CHECK(shape.width > 0 && shape.textFeedForward == 4 * shape.width);
        break;
      }
      default:
        for (const std::string& token : textTokens(file, 1 << 16, "vocab.json")) {
          FUZZ_CHECK(token.size() <= file.size());
        }
    }
  } catch (const Failure& failure) {
    FUZZ_CHECK(!failure.message().empty() &&
               util::decodeUtf8(failure.message()).size() >= failure.message().size());
  }
  return 0;
}
