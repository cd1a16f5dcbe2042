#pragma once

// Damaged copies of generated model files: where the parts of a generated file lie, read from
// the file itself rather than from constants, and the byte changes that a damaged file may
// carry, each tried by the check's own tests and through the executable.

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_patches {

// One tensor record: dimension count, name length, type, dimensions, name, data.
struct Record {
  size_t at = 0;
  int32_t dims = 0;
  std::string name;
  size_t nameAt = 0;
  size_t dataEnd = 0;
  size_t nameLengthAt() const { return at + 4; }
  size_t typeAt() const { return at + 8; }
  size_t dimAt(size_t i) const { return at + 12 + 4 * i; }
};

// Where things are in a generated file; fields of the other kind of model stay 0.
struct Layout {
  size_t vocabSizeAt = 0, audioContextAt = 0, fileTypeAt = 0, melBandsAt = 0, tokenCountAt = 0,
         spaceTokenAt = 0;
  size_t modelTypeLengthAt = 0, windowAt = 0;
  std::vector<Record> tensors;

  const Record& tensor(const std::string& name) const {
    for (const Record& r : tensors) {
      if (r.name == name) return r;
    }
    throw std::runtime_error("no tensor " + name);
  }
};

// Reads the generated files only, whose tensors are f32, f16 or q8_0.
class Cursor {
 public:
  explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
  size_t at() const { return at_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  int32_t i32() {
    int32_t v = 0;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  std::string text(size_t n) { return std::string(take(n), n); }
  void skip(size_t n) { take(n); }

 private:
  const char* take(size_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("generated model ends early");
    at_ += n;
    return bytes_.data() + at_ - n;
  }
  const std::string& bytes_;
  size_t at_ = 0;
};

inline void readTensors(Cursor& c, Layout& layout) {
  while (!c.atEnd()) {
    Record r;
    r.at = c.at();
    r.dims = c.i32();
    const int32_t nameLength = c.i32(), type = c.i32();
    size_t elements = 1;
    for (int32_t i = 0; i < r.dims; ++i) elements *= static_cast<size_t>(c.i32());
    r.nameAt = c.at();
    r.name = c.text(static_cast<size_t>(nameLength));
    const size_t bytes = type == 0 ? 4 * elements : type == 1 ? 2 * elements : elements / 32 * 34;
    c.skip(bytes);
    r.dataEnd = c.at();
    layout.tensors.push_back(r);
  }
}

inline Layout whisperLayout(const std::string& bytes) {
  Layout layout;
  Cursor c(bytes);
  c.skip(4);
  layout.vocabSizeAt = c.at();
  c.skip(4);
  layout.audioContextAt = c.at();
  c.skip(9 * 4);  // it and the eight sizes after it
  layout.fileTypeAt = c.at();
  c.skip(4);
  layout.melBandsAt = c.at();
  const int32_t bands = c.i32(), bins = c.i32();
  c.skip(static_cast<size_t>(bands) * static_cast<size_t>(bins) * 4);
  layout.tokenCountAt = c.at();
  const int32_t tokens = c.i32();
  for (int32_t i = 0; i < tokens; ++i) {
    const size_t length = static_cast<size_t>(c.i32());
    if (c.text(length) == " ") layout.spaceTokenAt = c.at() - 1;
  }
  if (layout.spaceTokenAt == 0) throw std::runtime_error("generated model without a space");
  readTensors(c, layout);
  return layout;
}

inline Layout vadLayout(const std::string& bytes) {
  Layout layout;
  Cursor c(bytes);
  c.skip(4);
  layout.modelTypeLengthAt = c.at();
  c.skip(static_cast<size_t>(c.i32()) + 3 * 4);
  layout.windowAt = c.at();
  c.skip(2 * 4);
  const int32_t layers = c.i32();
  c.skip(static_cast<size_t>(layers) * 3 * 4 + 4 * 4);
  readTensors(c, layout);
  return layout;
}

inline void put(std::string& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

using Change = std::function<void(std::string&, const Layout&)>;

struct Patch {
  std::string what;
  Change apply;
  bool crashedTheEngine = false;  // before the check; also shown to stop at the recogniser
};

inline Change set(std::function<size_t(const Layout&)> where, uint32_t value) {
  return [=](std::string& b, const Layout& l) { put(b, where(l), value); };
}
inline Change cutEnd(size_t n) {
  return [=](std::string& b, const Layout&) { b.resize(b.size() - n); };
}
inline Change append(size_t n) {
  return [=](std::string& b, const Layout&) { b.append(n, '\0'); };
}

// Changes that any model file may suffer, applied to its first or last tensor record.
inline std::vector<Patch> commonPatches() {
  const auto first = [](const Layout& l) -> const Record& { return l.tensors.front(); };
  return {
      {"64 dimensions", set([=](const Layout& l) { return first(l).at; }, 64), true},
      {"negative dimension count", set([=](const Layout& l) { return first(l).at; }, 0xffffffffu)},
      {"dimension 0", set([=](const Layout& l) { return first(l).dimAt(0); }, 0)},
      {"negative dimension", set([=](const Layout& l) { return first(l).dimAt(0); }, 0xfffffff9u)},
      {"removed type", set([=](const Layout& l) { return first(l).typeAt(); }, 4)},
      {"unknown type", set([=](const Layout& l) { return first(l).typeAt(); }, 1000)},
      // f32 read as i32, f16 as bf16: the engine's loader compares only the sizes.
      {"another type of the same size",
       [=](std::string& b, const Layout& l) {
         const size_t at = first(l).typeAt();
         put(b, at, b[at] == 0 ? 26 : 30);
       }},
      {"name length -1",
       set([=](const Layout& l) { return first(l).nameLengthAt(); }, 0xffffffffu)},
      {"name length 0", set([=](const Layout& l) { return first(l).nameLengthAt(); }, 0)},
      {"huge name length",
       set([=](const Layout& l) { return first(l).nameLengthAt(); }, 0x7fffffffu)},
      {"unknown name", [=](std::string& b, const Layout& l) { b[first(l).nameAt] = 'X'; }},
      {"truncated by 100 bytes", cutEnd(100)},
      {"last tensor's data one byte short", cutEnd(1)},
      {"last tensor missing",
       [](std::string& b, const Layout& l) { b.resize(l.tensors.back().at); }},
      {"100 bytes after the last tensor", append(100)},
      {"5 bytes after the last tensor", append(5)},
  };
}

inline std::vector<Patch> whisperPatches() {
  std::vector<Patch> patches = commonPatches();
  const auto tokenLength = [](const Layout& l) { return l.tokenCountAt + 4; };
  const auto melBands = [](const Layout& l) { return l.melBandsAt; };
  std::vector<Patch> more = {
      {"vocabulary size the engine cannot lay out",
       set([](const Layout& l) { return l.vocabSizeAt; }, 50000)},
      {"audio context 65536", set([](const Layout& l) { return l.audioContextAt; }, 65536)},
      {"unknown file type", set([](const Layout& l) { return l.fileTypeAt; }, 5)},
      {"mel-filter count 100000", set(melBands, 100000), true},
      {"mel-filter count 0x7fffffff", set(melBands, 0x7fffffffu), true},
      {"FFT size 0", set([](const Layout& l) { return l.melBandsAt + 4; }, 0)},
      {"token count beyond the vocabulary",
       set([](const Layout& l) { return l.tokenCountAt; }, 0x7fffffffu)},
      {"token length -1", set(tokenLength, 0xffffffffu), true},
      {"huge token length", set(tokenLength, 0x7fffffffu), true},
      {"no space token", [](std::string& b, const Layout& l) { b[l.spaceTokenAt] = '!'; }},
      {"huge tensor",
       [](std::string& b, const Layout& l) {
         const Record& r = l.tensor("decoder.token_embedding.weight");
         put(b, r.dimAt(0), 0x7fffffff);
         put(b, r.dimAt(1), 0x7fffffff);
       }},
      {"name given twice",
       [](std::string& b, const Layout& l) {
         const std::string twice = "encoder.conv2.bias";
         b.replace(l.tensor("encoder.conv1.bias").nameAt, twice.size(), twice);
       }},
      {"header only", [](std::string& b, const Layout&) { b.resize(48); }, true},
  };
  patches.insert(patches.end(), more.begin(), more.end());
  return patches;
}

inline std::vector<Patch> vadPatches() {
  std::vector<Patch> patches = commonPatches();
  const auto typeLength = [](const Layout& l) { return l.modelTypeLengthAt; };
  patches.push_back({"model type length -1", set(typeLength, 0xffffffffu)});
  patches.push_back({"huge model type length", set(typeLength, 0x7fffffffu)});
  patches.push_back({"window too short", set([](const Layout& l) { return l.windowAt; }, 256)});
  patches.push_back(
      {"header only", [](std::string& b, const Layout& l) { b.resize(l.tensors.front().at); }});
  return patches;
}

inline const std::string kModel = "test-fast-q8_0.bin";
inline const std::string kVad = "test-vad.bin";

}  // namespace model_patches
