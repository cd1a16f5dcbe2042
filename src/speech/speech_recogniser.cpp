#include "speech/speech_recogniser.h"

#include <whisper.h>

#include <algorithm>
#include <exception>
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
#include "speech/transcript_line.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

// Chunks come at the normalised audio's rate, and the engine knows only its own.
static_assert(audio::kSampleRate == WHISPER_SAMPLE_RATE);

namespace {

// The fewest samples the engine reads safely: its spectrogram pads the start with the samples'
// own reflection, WHISPER_N_FFT / 2 of them after the first. 12.6 ms at 16 kHz: less than one
// syllable, so a chunk as short holds no speech, and speech joined that short is padded.
constexpr size_t kFewestSamples = WHISPER_N_FFT / 2 + 1;

void requireFile(const fs::path& file, const std::string& what) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    throw Failure(what + "のファイルが見つかりません：" + file.string());
  }
}

// What one transcribe() call gathers while the engine runs: the segment callback takes each
// new segment at once. The callback is called from inside the engine, so nothing may be thrown
// through it; an error waits here until the engine has returned.
struct Call {
  double offset = 0;  // seconds of the recording before the chunk
  double length = 0;  // seconds of the chunk
  const TimeMap* map = nullptr;
  const std::vector<SpeechSpan>* spans = nullptr;  // detected speech, when detection is on
  const std::function<void(int percent)>* progress = nullptr;
  std::vector<Phrase> phrases;
  int64_t windows = 0;       // decoding windows begun so far
  std::exception_ptr error;  // the first error inside a callback
};

struct FreeState {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

struct FreeSegments {
  void operator()(whisper_vad_segments* segments) const { whisper_vad_free_segments(segments); }
};

// Whether detection found speech anywhere between `start` and `end` (seconds of the chunk).
bool spokenIn(const std::vector<SpeechSpan>& spans, double start, double end) {
  const auto from = static_cast<int64_t>(start * 100);
  const auto to = static_cast<int64_t>(end * 100);
  return std::any_of(spans.begin(), spans.end(),
                     [&](const SpeechSpan& span) { return span.start <= to && from <= span.end; });
}

// The engine reports each segment as it finishes it; the window it belongs to is the one begun
// last (onProgress).
void onNewSegments(whisper_context*, whisper_state* state, int count, void* data) {
  auto& call = *static_cast<Call*>(data);
  if (call.error) return;
  try {
    const int total = whisper_full_n_segments_from_state(state);
    for (int i = total - count; i < total; ++i) {
      Phrase phrase;
      phrase.t0 = whisper_full_get_segment_t0_from_state(state, i);
      phrase.t1 = whisper_full_get_segment_t1_from_state(state, i);
      const double start = phraseStart(call.map->original(phrase.t0), call.length);
      const double end = phraseStart(call.map->original(phrase.t1), call.length);
      phrase.start = call.offset + start;
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      phrase.text = text ? text : "";
      phrase.window = call.windows;
      phrase.noSpeech = whisper_full_get_segment_no_speech_prob_from_state(state, i);
      phrase.detected = !call.spans || spokenIn(*call.spans, start, end);
      call.phrases.push_back(std::move(phrase));
    }
  } catch (...) {
    call.error = std::current_exception();
  }
}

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

// The engine reports its progress as it begins each decoding window.
void onProgress(whisper_context*, whisper_state*, int percent, void* data) {
  auto& call = *static_cast<Call*>(data);
  ++call.windows;
  if (call.error || !*call.progress) return;
  try {
    (*call.progress)(percent);
  } catch (...) {
    call.error = std::current_exception();
  }
}

// Decodes `input` on `threads` threads, the callbacks gathering into `call`.
void decode(whisper_context* context, std::span<const float> input, int threads, Call& call) {
  // A fresh state for every chunk: the engine's sampling state would otherwise carry over from
  // one chunk to the next, and a resumed job would write other lines than an uninterrupted one.
  const std::unique_ptr<whisper_state, FreeState> state(whisper_init_state(context));
  if (!state) throw Failure("whisper.cpp の作業領域を用意できませんでした");

  whisper_full_params params = decodingSettings(threads);
  params.new_segment_callback = onNewSegments;
  params.new_segment_callback_user_data = &call;
  params.progress_callback = onProgress;
  params.progress_callback_user_data = &call;
  const int status = whisper_full_with_state(context, state.get(), params, input.data(),
                                             static_cast<int>(input.size()));
  if (call.error) std::rethrow_exception(call.error);
  if (status != 0) {
    throw Failure("whisper.cpp が音声認識に失敗しました（コード " + std::to_string(status) + "）");
  }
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

  if (const auto tensors = whisperTensorBytes(files.model)) loadModel(files.model, *tensors);
  if (!context_) {
    throw Failure(
        "音声認識モデルを読み込めませんでした（壊れているか、whisper.cpp "
        "の形式ではありません）：" +
        files.model.string());
  }
  if (files.vad) loadDetector(*files.vad);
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
  if (!context_ || !device_.gpu()) return;
  say("  GPU（" + device_.backend + "、" + device_.name + "）は" + trouble +
      "。CPU で文字にします");
  device_ = {};
}

SpeechRecogniser::~SpeechRecogniser() = default;

std::string engineVersion() {
  return whisper_version();
}

bool SpeechRecogniser::multilingual() const {
  return whisper_is_multilingual(context_.get()) != 0;
}

JoinedSpeech SpeechRecogniser::detectSpeech(std::span<const float> samples) {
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
  if (spans.empty()) return {};
  return joinSpeech(samples, spans, speechDetectionSettings().samples_overlap);
}

std::vector<Phrase> SpeechRecogniser::transcribe(std::span<const float> samples, double offset,
                                                 int threads,
                                                 const std::function<void(int)>& progress) {
  if (samples.size() < kFewestSamples) return {};
  // The engine counts samples in an int; a chunk of ten minutes is far from it.
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("a chunk of more than 2^31 samples");

  Call call;
  call.offset = offset;
  call.length = static_cast<double>(samples.size()) / audio::kSampleRate;
  call.progress = &progress;

  // With detection on, the engine decodes only the speech, joined; times come back through
  // the map. Without it, the map is empty and times stay as they are.
  JoinedSpeech speech;
  std::span<const float> input(samples);
  if (vad_) {
    speech = detectSpeech(samples);
    if (speech.samples.empty()) return {};
    if (speech.samples.size() < kFewestSamples) speech.samples.resize(kFewestSamples, 0.0f);
    input = speech.samples;
    call.spans = &speech.spans;
  }
  call.map = &speech.map;
  decode(context_.get(), input, threads, call);
  return std::move(call.phrases);
}

}  // namespace sorafumi::speech
