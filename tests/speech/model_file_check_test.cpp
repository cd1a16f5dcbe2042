// The checks of model files, on generated models and on copies of them with a few bytes
// changed; the offsets come from reading the generated file, not from constants.
#include "speech/model_file_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure.h"
#include "speech/speech_recogniser.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace sorafumi::speech;
using sorafumi::Failure;

namespace {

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

void readTensors(Cursor& c, Layout& layout) {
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

Layout whisperLayout(const std::string& bytes) {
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

Layout vadLayout(const std::string& bytes) {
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

void put(std::string& bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

using Change = std::function<void(std::string&, const Layout&)>;

struct Patch {
  std::string what;
  Change apply;
  bool crashedTheEngine = false;  // before the check; also shown to stop at the recogniser
};

Change set(std::function<size_t(const Layout&)> where, uint32_t value) {
  return [=](std::string& b, const Layout& l) { put(b, where(l), value); };
}
Change cutEnd(size_t n) {
  return [=](std::string& b, const Layout&) { b.resize(b.size() - n); };
}
Change append(size_t n) {
  return [=](std::string& b, const Layout&) { b.append(n, '\0'); };
}

// Changes that any model file may suffer, applied to its first or last tensor record.
std::vector<Patch> commonPatches() {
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

std::vector<Patch> whisperPatches() {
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

std::vector<Patch> vadPatches() {
  std::vector<Patch> patches = commonPatches();
  const auto typeLength = [](const Layout& l) { return l.modelTypeLengthAt; };
  patches.push_back({"model type length -1", set(typeLength, 0xffffffffu)});
  patches.push_back({"huge model type length", set(typeLength, 0x7fffffffu)});
  patches.push_back({"window too short", set([](const Layout& l) { return l.windowAt; }, 256)});
  return patches;
}

const std::string kModel = "test-fast-q8_0.bin";
const std::string kVad = "test-vad.bin";

TEST(ModelFileCheck, GeneratedModelsAreWellFormed) {
  for (const char* model :
       {"test-fast-q8_0.bin", "test-random-q8_0.bin", "test-random-f16-3layers.bin",
        "test-fast-v3-f16-3layers.bin", "test-english.bin"}) {
    SCOPED_TRACE(model);
    EXPECT_TRUE(wellFormedWhisperModel(fixturePath(model)));
    EXPECT_FALSE(wellFormedVadModel(fixturePath(model)));
  }
  EXPECT_TRUE(wellFormedVadModel(fixturePath(kVad)));
  EXPECT_FALSE(wellFormedWhisperModel(fixturePath(kVad)));
  TempDir dir;
  EXPECT_FALSE(wellFormedWhisperModel(dir / "missing.bin"));
  EXPECT_FALSE(wellFormedVadModel(dir / "missing.bin"));
}

struct Kind {
  std::string fixture;
  Layout (*layout)(const std::string&);
  std::vector<Patch> (*patches)();
  bool (*check)(const fs::path&);
};

void expectAllRejected(const Kind& kind) {
  const std::string original = readFile(fixturePath(kind.fixture));
  const Layout layout = kind.layout(original);
  TempDir dir;
  for (const Patch& patch : kind.patches()) {
    SCOPED_TRACE(patch.what);
    std::string bytes = original;
    patch.apply(bytes, layout);
    ASSERT_NE(bytes, original);
    writeFile(dir / "patched.bin", bytes);
    EXPECT_FALSE(kind.check(dir / "patched.bin"));
  }
}

TEST(ModelFileCheck, RejectsDamagedRecognitionModels) {
  expectAllRejected({kModel, whisperLayout, whisperPatches, wellFormedWhisperModel});
}

TEST(ModelFileCheck, RejectsDamagedVoiceActivityModels) {
  expectAllRejected({kVad, vadLayout, vadPatches, wellFormedVadModel});
}

// The converter of the voice-activity model writes its one-value output bias without
// dimensions; the engine loads such a file, so the check must let it through.
TEST(ModelFileCheck, AcceptsAOneValueTensorWithoutDimensions) {
  std::string bytes = readFile(fixturePath(kVad));
  const Layout layout = vadLayout(bytes);
  const Record& bias = layout.tensor("_model.decoder.decoder.2.bias");
  ASSERT_EQ(bias.dims, 1);
  put(bytes, bias.at, 0);
  bytes.erase(bias.dimAt(0), 4);
  TempDir dir;
  writeFile(dir / "vad.bin", bytes);
  EXPECT_TRUE(wellFormedVadModel(dir / "vad.bin"));
  SpeechModelFiles files;
  files.model = fixturePath(kModel);
  files.vad = dir / "vad.bin";
  EXPECT_NO_THROW(SpeechRecogniser(files, 1));
}

// The changes that crashed the program, or exhausted the machine, before the check now stop
// at the recogniser with its message: the engine never sees these files.
TEST(ModelFileCheck, RecogniserReportsFilesThatCrashedTheEngine) {
  TempDir dir;
  const auto expectReported = [&](const Kind& kind, bool vad) {
    const std::string original = readFile(fixturePath(kind.fixture));
    const Layout layout = kind.layout(original);
    for (const Patch& patch : kind.patches()) {
      if (!patch.crashedTheEngine) continue;
      SCOPED_TRACE(patch.what);
      std::string bytes = original;
      patch.apply(bytes, layout);
      writeFile(dir / "patched.bin", bytes);
      // Never hand the engine a file the check lets through: it could take the machine down.
      ASSERT_FALSE(kind.check(dir / "patched.bin"));
      SpeechModelFiles files;
      files.model = vad ? fixturePath(kModel) : dir / "patched.bin";
      files.vad = vad ? dir / "patched.bin" : fixturePath(kVad);
      try {
        SpeechRecogniser recogniser(files, 1);
        ADD_FAILURE() << "loaded";
      } catch (const Failure& failure) {
        EXPECT_NE(failure.message().find("読み込めませんでした"), std::string::npos)
            << failure.message();
      }
    }
  };
  expectReported({kModel, whisperLayout, whisperPatches, wellFormedWhisperModel}, false);
  expectReported({kVad, vadLayout, vadPatches, wellFormedVadModel}, true);
}

}  // namespace
