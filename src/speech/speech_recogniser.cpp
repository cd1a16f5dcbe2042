#include "speech/speech_recogniser.h"

#include <whisper.h>

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>

#include "audio/sample_rate.h"
#include "common/failure.h"
#include "common/say.h"
#include "speech/decoding_settings.h"
#include "speech/engine_backends.h"
#include "speech/joined_speech.h"
#include "speech/model_file_check.h"
#include "speech/piece_decoding.h"
#include "util/memory_room.h"
#include "util/process_copy.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

// Chunks come at the normalised audio's rate, and the engine knows only its own.
static_assert(audio::kSampleRate == WHISPER_SAMPLE_RATE);

namespace {

void requireFile(const fs::path& file, const std::string& what) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw Failure(what + "のファイルが見つかりません：" + file.string());
  }
}

struct FreeState {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

struct FreeSegments {
  void operator()(whisper_vad_segments* segments) const { whisper_vad_free_segments(segments); }
};

// Whether `context` is loaded and an engine state can be made for it: on a GPU, the state's
// buffers are where a device that cannot do the work fails (the engine throws from there).
bool startsAState(whisper_context* context) {
  if (!context) return false;
  try {
    const std::unique_ptr<whisper_state, FreeState> state(whisper_init_state(context));
    return state != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// What loading a model takes beyond its tensors: the engine's context, its backends' buffers
// and the vocabulary.
constexpr int64_t kLoadBytes = int64_t{64} << 20;

// Under an address-space or data limit the engine's loader asserts, and aborts, when a tensor
// buffer cannot be had; the model is not loaded where its tensors cannot fit. (A control
// group's limit is not met at load: the kernel hands out the pages, and the plan of the job
// keeps within it.)
void requireRoomToLoad(const TensorBytes& tensors) {
  if (!util::addressSpaceLimited()) return;
  const std::optional<int64_t> room = util::memoryRoom();
  if (room && static_cast<uint64_t>(*room) < tensors.total + kLoadBytes)
    throw Failure("メモリが足りません");
}

}  // namespace

void SpeechRecogniser::FreeContext::operator()(whisper_context* context) const {
  whisper_free(context);
}

void SpeechRecogniser::FreeVadContext::operator()(whisper_vad_context* context) const {
  whisper_vad_free(context);
}

SpeechRecogniser::SpeechRecogniser(const SpeechModelFiles& files) {
  silenceEngineLog();
  requireEngineBackends();
  requireFile(files.model, "音声認識モデル");
  if (files.vad) requireFile(*files.vad, "音声区間検出モデル");

  if (const auto tensors = whisperTensorBytes(files.model)) {
    requireRoomToLoad(*tensors);
    loadModel(files.model, *tensors);
  }
  if (!context_) {
    throw Failure(
        "音声認識モデルを読み込めませんでした（壊れているか、whisper.cpp "
        "の形式ではありません）：" +
        files.model.string());
  }
  if (files.vad) loadDetector(*files.vad);
  modelName_ = files.modelName;
  // Without the digests no identity could tell this model from another: identity() refuses.
  if (files.modelDigest.empty() || (files.vad && files.vadDigest.empty())) return;
  // The device takes part: the same model can choose other tokens where the order of floating
  // point operations differs.
  identity_ = "model " + files.modelDigest + "\nvad " +
              (files.vad ? files.vadDigest : std::string("none")) + "\ndevice " +
              describeDevice(device_) + "\n" + decodingIdentity();
}

void SpeechRecogniser::loadDetector(const fs::path& vad) {
  // The engine's loader for this model lets exceptions through (a failed allocation, no
  // buffer for a tensor) instead of returning null.
  try {
    if (wellFormedVadModel(vad)) {
      vad_.reset(
          whisper_vad_init_from_file_with_params(vad.c_str(), speechDetectionEngineSettings()));
    }
  } catch (const std::exception&) {
    vad_.reset();
  }
  if (!vad_) {
    throw Failure(
        "音声区間検出モデルを読み込めませんでした（壊れているか、whisper.cpp "
        "の形式ではありません）：" +
        vad.string());
  }
}

const std::string& SpeechRecogniser::identity() const {
  if (identity_.empty()) {
    throw std::logic_error("the recogniser was loaded without its model files' digests");
  }
  return identity_;
}

void SpeechRecogniser::loadModel(const fs::path& model, const TensorBytes& tensors) {
  device_ = computeDevice();
  std::string trouble;
  if (device_.gpu()) {
    if (deviceHolds(device_, tensors.total, tensors.largest)) {
      // No state of the context's own: every chunk gets a fresh one (see transcribe).
      context_.reset(
          whisper_init_from_file_with_params_no_state(model.c_str(), engineSettings(true)));
      if (startsAState(context_.get())) return;
      trouble = "始められませんでした";
    } else {
      trouble = "モデルが入りきりません";
    }
  }
  // Without a GPU, or with one that cannot do the work: the CPU, and when a GPU was there the
  // user is told once why it is not used.
  context_.reset(whisper_init_from_file_with_params_no_state(model.c_str(), engineSettings(false)));
  if (!context_) return;
  measureState();
  if (!device_.gpu()) return;
  say("  GPU（" + device_.backend + "、" + device_.name + "）は" + trouble +
      "。CPU で文字にします");
  device_ = {};
}

void SpeechRecogniser::measureState() {
  // What one state maps is what every state side by side costs: the engine sizes a state's
  // buffers by the model alone (a second state, measured alike, maps as much as the first).
  // Measured in a copy of the process: where memory runs out, the engine can abort or crash
  // inside whisper_init_state instead of returning null, and the copy dies in its place. Every
  // later state is made only where the plan finds this much room (job/worker_plan.h).
  const std::optional<int64_t> bytes = util::inProcessCopy([this] {
    const int64_t before = util::mappedBytes();
    std::unique_ptr<whisper_state, FreeState> state;
    try {
      state.reset(whisper_init_state(context_.get()));
    } catch (const std::exception&) {
    }
    return state ? std::max<int64_t>(util::mappedBytes() - before, 0) : int64_t{-1};
  });
  if (!bytes || *bytes < 0) throw Failure("メモリが足りません");
  stateBytes_ = *bytes;
}

SpeechRecogniser::~SpeechRecogniser() = default;

std::string engineVersion() {
  return whisper_version();
}

bool SpeechRecogniser::multilingual() const {
  return whisper_is_multilingual(context_.get()) != 0;
}

std::vector<SpeechSpan> SpeechRecogniser::detectSpeech(std::span<const float> samples) {
  std::unique_ptr<whisper_vad_segments, FreeSegments> found;
  {
    const std::lock_guard lock(detection_);
    found.reset(whisper_vad_segments_from_samples(
        vad_.get(), speechDetectionSettings(), samples.data(), static_cast<int>(samples.size())));
  }
  if (!found) throw Failure("音声区間の検出に失敗しました");
  std::vector<SpeechSpan> spans;
  const int count = whisper_vad_segments_n_segments(found.get());
  for (int i = 0; i < count; ++i) {
    // Whole hundredths of a second, carried in a float by the engine's interface.
    spans.push_back({static_cast<int64_t>(whisper_vad_segments_get_segment_t0(found.get(), i)),
                     static_cast<int64_t>(whisper_vad_segments_get_segment_t1(found.get(), i))});
  }
  return spans;
}

std::vector<Phrase> SpeechRecogniser::transcribe(std::span<const float> samples, double offset,
                                                 const DecodingShare& share,
                                                 const std::function<void(int)>& progress,
                                                 HeardLanguage* heard) {
  if (samples.size() < kFewestSamples) return {};
  // The engine counts samples in an int; a chunk of ten minutes is far from it.
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("a chunk of more than 2^31 samples");

  ChunkPlace chunk;
  chunk.offset = offset;
  chunk.length = static_cast<double>(samples.size()) / audio::kSampleRate;

  // With detection on, the engine decodes only the speech, piece by piece; times come back
  // through each piece's map. Without it, the chunk is one piece, its map empty.
  std::vector<SpeechSpan> spans;
  std::vector<Piece> pieces;
  if (vad_) {
    spans = detectSpeech(samples);
    if (spans.empty()) return {};
    chunk.spans = &spans;
    pieces = piecesOfSpeech(samples, spans);
    if (pieces.empty()) return {};
  } else {
    pieces.push_back({{}, samples});
  }
  return decodePieces(context_.get(), pieces, chunk, share, progress, heard);
}

int64_t SpeechRecogniser::stateBytes() const {
  return stateBytes_;
}

}  // namespace sorafumi::speech
