#include "speech/model_file_check.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace sorafumi::speech {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml", as the engine reads it (little-endian)

// Reads little-endian 32-bit values from the front of a file.
class Head {
 public:
  explicit Head(const std::filesystem::path& file) : in_(file, std::ios::binary) {}
  bool next(int32_t& value) {
    std::array<unsigned char, 4> bytes{};
    if (!in_.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return false;
    value = static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    return true;
  }
  bool skip(int32_t count) { return static_cast<bool>(in_.ignore(count)); }
  bool expect(std::initializer_list<int32_t> values) {
    for (int32_t want : values) {
      int32_t got = 0;
      if (!next(got) || got != want) return false;
    }
    return true;
  }

 private:
  std::ifstream in_;
};

bool within(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

}  // namespace

bool plausibleWhisperModel(const std::filesystem::path& file) {
  Head head(file);
  int32_t magic = 0;
  if (!head.next(magic) || static_cast<uint32_t>(magic) != kMagic) return false;
  int32_t nVocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead,
      textLayer, mels, fileType;
  for (int32_t* v : {&nVocab, &audioCtx, &audioState, &audioHead, &audioLayer, &textCtx, &textState,
                     &textHead, &textLayer, &mels, &fileType}) {
    if (!head.next(*v)) return false;
  }
  // Generous bounds around every published whisper model (tiny to large-v3); what matters is
  // that tensor counts and sizes stay small, positive numbers.
  return within(nVocab, 50000, 60000) && within(audioCtx, 1, 1 << 16) &&
         within(audioState, 1, 1 << 14) && within(audioHead, 1, 256) &&
         audioState % audioHead == 0 && within(audioLayer, 1, 256) && within(textCtx, 1, 1 << 16) &&
         textState == audioState && within(textHead, 1, 256) && textState % textHead == 0 &&
         within(textLayer, 1, 256) && within(mels, 1, 1024) && within(fileType, 0, 1 << 16);
}

bool plausibleVadModel(const std::filesystem::path& file) {
  Head head(file);
  int32_t magic = 0, typeLength = 0;
  if (!head.next(magic) || static_cast<uint32_t>(magic) != kMagic) return false;
  if (!head.next(typeLength) || !within(typeLength, 0, 256) || !head.skip(typeLength)) return false;
  int32_t version = 0, window = 0, context = 0;
  for (int i = 0; i < 3; ++i) {
    if (!head.next(version)) return false;
  }
  if (!head.next(window) || !head.next(context) || !within(window, 1, 1 << 16) ||
      !within(context, 0, 1 << 16)) {
    return false;
  }
  // Four encoder layers (in, out, kernel), LSTM input and hidden size, final layer in and out.
  return head.expect({4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, 128, 128, 1});
}

}  // namespace sorafumi::speech
