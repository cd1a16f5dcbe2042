#include "speech/speech_recogniser.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "audio/sample_rate.h"
#include "common/failure.h"
#include "common/say.h"
#include "speech/decoding_settings.h"
#include "speech/engine_backends.h"
#include "speech/engine_time.h"
#include "speech/joined_speech.h"
#include "speech/model_file_check.h"
#include "speech/segment_sentences.h"
#include "util/memory_room.h"
#include "util/process_copy.h"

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
  HeardLanguage* heard = nullptr;  // told the language of the piece, where asked
  std::vector<Phrase> phrases;
  int64_t windows = 0;  // decoding windows begun so far
  // Where the window begun last starts in the decoded audio (hundredths), once a segment of it
  // has told (-1 before): its timestamp tokens count from there.
  int64_t windowStart = -1;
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

// Where a phrase from `start` to `end` (seconds of the chunk) is heard: at `start`, or where it
// lies between spans of detected speech (in the silence joining squeezed out, or in the bit of
// audio each span is lengthened by), at the start of the next span it reaches.
double heardFrom(const std::vector<SpeechSpan>& spans, double start, double end) {
  const auto from = static_cast<int64_t>(start * 100);
  for (const SpeechSpan& span : spans) {
    if (span.end >= from) {
      const double begins = static_cast<double>(span.start) / 100;
      return span.start > from && begins <= end ? begins : start;
    }
  }
  return start;
}

// Where the window of segment `i` starts (hundredths of the decoded audio): the engine times a
// segment by its timestamp tokens, counted from there, and a segment's tokens hold the one that
// ends it, or, for the first of a window, the one that begins it. -1 where it has neither (the last
// segment of a window, cut at the window's end).
int64_t windowStart(whisper_context* context, whisper_state* state, int i) {
  const int count = whisper_full_n_tokens_from_state(state, i);
  if (count == 0) return -1;
  const whisper_token beg = whisper_token_beg(context);
  const whisper_token_data last = whisper_full_get_token_data_from_state(state, i, count - 1);
  if (last.id > beg) return whisper_full_get_segment_t1_from_state(state, i) - 2 * (last.tid - beg);
  const whisper_token_data first = whisper_full_get_token_data_from_state(state, i, 0);
  if (first.id >= beg)
    return whisper_full_get_segment_t0_from_state(state, i) - 2 * (first.tid - beg);
  return -1;
}

// Where each text token of segment `i` begins in the segment's text, and the time the model was
// sure of as it chose the token (the timestamp it weighed most, where the engine's own thresholds
// for token times call it sure), counted from `start`, the window's start. Nothing where the
// tokens do not spell the text or the window's start is not known.
std::vector<TokenTime> tokenTimes(whisper_context* context, whisper_state* state, int i,
                                  std::string_view text, int64_t start) {
  if (start < 0) return {};
  const whisper_token beg = whisper_token_beg(context);
  std::vector<TokenTime> tokens;
  size_t byte = 0;
  const int count = whisper_full_n_tokens_from_state(state, i);
  for (int j = 0; j < count; ++j) {
    const whisper_token_data token = whisper_full_get_token_data_from_state(state, i, j);
    // The segment's text is its text tokens; the others (timestamps, the end) write nothing.
    if (token.id >= whisper_token_eot(context)) continue;
    const bool sure = token.pt > kSureTimestamp && token.ptsum > kSureTimestamp && token.tid >= beg;
    tokens.push_back({byte, sure ? start + 2 * (token.tid - beg) : -1});
    const char* piece = whisper_full_get_token_text_from_state(context, state, i, j);
    byte += piece ? std::strlen(piece) : 0;
  }
  if (byte != text.size()) return {};
  return tokens;
}

// The engine reports each segment as it finishes it; the window it belongs to is the one begun
// last (onProgress).
void onNewSegments(whisper_context* context, whisper_state* state, int count, void* data) {
  auto& call = *static_cast<Call*>(data);
  if (call.error) return;
  try {
    const int total = whisper_full_n_segments_from_state(state);
    for (int i = total - count; i < total; ++i) {
      Phrase segment;
      segment.t0 = whisper_full_get_segment_t0_from_state(state, i);
      segment.t1 = whisper_full_get_segment_t1_from_state(state, i);
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      segment.text = text ? text : "";
      segment.window = call.windows;
      segment.noSpeech = whisper_full_get_segment_no_speech_prob_from_state(state, i);
      // The segments of a window share its start; the last, cut at the window's end, learns it
      // from those before.
      if (const int64_t start = windowStart(context, state, i); start >= 0) {
        call.windowStart = start;
      }
      const std::vector<TokenTime> tokens =
          tokenTimes(context, state, i, segment.text, call.windowStart);
      for (Phrase& phrase : sentencesOf(std::move(segment), tokens)) {
        const double end = phraseStart(call.map->original(phrase.t1), call.length);
        double start = phraseStart(call.map->original(phrase.t0), call.length);
        if (call.spans) start = heardFrom(*call.spans, start, end);
        phrase.start = call.offset + start;
        phrase.detected = !call.spans || spokenIn(*call.spans, start, end);
        call.phrases.push_back(std::move(phrase));
      }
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

// The engine reports its progress as it begins each decoding window.
void onProgress(whisper_context*, whisper_state*, int percent, void* data) {
  auto& call = *static_cast<Call*>(data);
  ++call.windows;
  call.windowStart = -1;
  if (call.error || !*call.progress) return;
  try {
    (*call.progress)(percent);
  } catch (...) {
    call.error = std::current_exception();
  }
}

// The language of the speech that `state` encoded last, as the engine's own detection reads it:
// the decoder's odds for each language token after the start token alone. The encoder's work is
// the decode's own, so this costs one step of the decoder, not another pass of the encoder.
// Nothing is heard where the step cannot be made.
HeardLanguage languageHeard(whisper_context* context, whisper_state* state, int threads) {
  const whisper_token start = whisper_token_sot(context);
  try {
    if (whisper_decode_with_state(context, state, &start, 1, 0, threads) != 0) return {};
  } catch (const std::exception&) {
    return {};
  }
  const float* logits = whisper_get_logits_from_state(state);
  std::vector<double> odds;
  for (int id = 0; id <= whisper_lang_max_id(); ++id)
    odds.push_back(logits[whisper_token_lang(context, id)]);
  const auto best = std::max_element(odds.begin(), odds.end());
  double sum = 0;
  for (const double logit : odds) sum += std::exp(logit - *best);
  return {whisper_lang_str(static_cast<int>(best - odds.begin())), static_cast<float>(1 / sum)};
}

// Decodes `input` on `threads` threads, the callbacks gathering into `call`.
void decode(whisper_context* context, std::span<const float> input, int threads, Call& call) {
  // A fresh state for every piece: the engine's sampling state would otherwise carry over from
  // one to the next, and a resumed job would write other lines than an uninterrupted one.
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
  if (call.heard && whisper_is_multilingual(context))
    *call.heard = languageHeard(context, state.get(), threads);
}

// One piece of a chunk's speech as the engine decodes it: joined from its spans when detection
// is on, else the whole chunk.
struct Piece {
  JoinedSpeech joined;
  std::span<const float> input;
};

// A chunk's progress over its pieces, each weighed by its length; told from every lane.
class PieceProgress {
 public:
  PieceProgress(const std::vector<Piece>& pieces, const std::function<void(int)>& told)
      : told_(told), percent_(pieces.size(), 0) {
    for (const Piece& piece : pieces) {
      lengths_.push_back(static_cast<double>(piece.input.size()));
      total_ += lengths_.back();
    }
  }

  // What the piece numbered `index` reports, as the engine's progress callback takes it.
  std::function<void(int)> of(size_t index) {
    return [this, index](int percent) {
      const std::lock_guard lock(mutex_);
      percent_[index] = percent;
      double done = 0;
      for (size_t i = 0; i < percent_.size(); ++i) done += lengths_[i] * percent_[i];
      if (told_) told_(static_cast<int>(total_ > 0 ? done / total_ : 0));
    };
  }

 private:
  const std::function<void(int)>& told_;
  std::mutex mutex_;
  std::vector<int> percent_;
  std::vector<double> lengths_;
  double total_ = 0;
};

// Decodes the pieces on up to `share.states` lanes side by side, each lane taking the next piece
// not yet begun, and returns every piece's phrases in the order of the pieces, numbered by window
// across the chunk as one call over the chunk would have numbered them. After a failure no piece is
// begun; the failure of the first failing piece is thrown.
std::vector<Phrase> decodePieces(whisper_context* context, const std::vector<Piece>& pieces,
                                 const Call& chunk, const DecodingShare& share,
                                 const std::function<void(int)>& progress, HeardLanguage* heard) {
  const size_t lanes = std::clamp<size_t>(static_cast<size_t>(share.states), 1, pieces.size());
  PieceProgress told(pieces, progress);
  std::vector<Call> calls(pieces.size(), chunk);
  calls.front().heard = heard;
  std::vector<std::function<void(int)>> reports(pieces.size());
  std::vector<std::exception_ptr> failures(pieces.size());
  std::atomic<size_t> next = 0;
  std::atomic<bool> failed = false;

  const auto lane = [&](int threads) {
    for (size_t i = next++; i < pieces.size() && !failed; i = next++) {
      try {
        reports[i] = told.of(i);
        calls[i].map = &pieces[i].joined.map;
        calls[i].progress = &reports[i];
        decode(context, pieces[i].input, threads, calls[i]);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  const int threads = std::max(1, share.threads / static_cast<int>(lanes));
  {
    std::vector<std::jthread> others;
    for (size_t i = 1; i < lanes; ++i) others.emplace_back(lane, threads);
    lane(threads);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  std::vector<Phrase> phrases;
  int64_t windowsBefore = 0;
  for (Call& call : calls) {
    for (Phrase& phrase : call.phrases) {
      phrase.window += windowsBefore;
      phrases.push_back(std::move(phrase));
    }
    windowsBefore += call.windows;
  }
  return phrases;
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

  Call chunk;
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
    const float overlap = speechDetectionSettings().samples_overlap;
    // Pauses are decoded as heard, but lines are placed by the spans themselves.
    const std::vector<SpeechSpan> decoded =
        withPausesKept(spans, kPauseKeptSeconds, speechDetectionSettings().max_speech_duration_s);
    for (const auto& group : speechPieces(decoded, overlap, kPieceSeconds, kPieceBreakSeconds)) {
      Piece piece{joinSpeech(samples, group, overlap), {}};
      if (piece.joined.samples.empty()) continue;
      if (piece.joined.samples.size() < kFewestSamples)
        piece.joined.samples.resize(kFewestSamples, 0.0f);
      pieces.push_back(std::move(piece));
      // The joined samples stay where they are as the vector grows: a vector moves its buffer.
      pieces.back().input = pieces.back().joined.samples;
    }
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
