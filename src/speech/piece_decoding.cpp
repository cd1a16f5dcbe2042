#include "speech/piece_decoding.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/failure.h"
#include "speech/borrowed_marks.h"
#include "speech/decoding_settings.h"
#include "speech/engine_time.h"
#include "speech/heard_place.h"
#include "speech/segment_sentences.h"
#include "speech/window_reading.h"
#include "util/lanes.h"

namespace sorafumi::speech {

namespace {

constexpr auto kLongestMarkedPiece =
    static_cast<size_t>(kLongestMarkedPieceSeconds * WHISPER_SAMPLE_RATE);

struct FreeState {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// What one decode of a piece finds while the engine runs: the segment callback takes each new
// segment at once. The callbacks are called from inside the engine, so nothing may be thrown
// through them; an error waits here until the engine has returned.
struct Found {
  const std::function<void(int)>* progress = nullptr;  // told as each window begins
  SpecialTokens special;
  int64_t windows = 0;                 // decoding windows begun so far
  std::optional<WindowReader> window;  // the window begun last
  std::vector<DecodedSegment> segments;
  std::exception_ptr error;  // the first error inside a callback
};

// Segment `i` of `state` as the engine reports it.
EngineSegment segmentOf(whisper_context* context, whisper_state* state, int i) {
  EngineSegment segment;
  segment.t0 = whisper_full_get_segment_t0_from_state(state, i);
  segment.t1 = whisper_full_get_segment_t1_from_state(state, i);
  const char* text = whisper_full_get_segment_text_from_state(state, i);
  segment.text = text ? text : "";
  segment.noSpeech = whisper_full_get_segment_no_speech_prob_from_state(state, i);
  const int count = whisper_full_n_tokens_from_state(state, i);
  for (int j = 0; j < count; ++j) {
    const whisper_token_data token = whisper_full_get_token_data_from_state(state, i, j);
    const char* piece = whisper_full_get_token_text_from_state(context, state, i, j);
    segment.tokens.push_back({token.id, token.tid, token.pt, token.ptsum, piece ? piece : ""});
  }
  return segment;
}

// The engine reports its progress as it begins each decoding window, before that window's
// segments: the window begun last is the one they belong to.
void onProgress(whisper_context*, whisper_state*, int percent, void* data) {
  auto& found = *static_cast<Found*>(data);
  ++found.windows;
  found.window.emplace(found.special, found.windows);
  if (found.error || !*found.progress) return;
  try {
    (*found.progress)(percent);
  } catch (...) {
    found.error = std::current_exception();
  }
}

void onNewSegments(whisper_context* context, whisper_state* state, int count, void* data) {
  auto& found = *static_cast<Found*>(data);
  if (found.error) return;
  try {
    if (!found.window) found.window.emplace(found.special, found.windows);
    const int total = whisper_full_n_segments_from_state(state);
    for (int i = total - count; i < total; ++i)
      found.segments.push_back(found.window->read(segmentOf(context, state, i)));
  } catch (...) {
    found.error = std::current_exception();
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

// Decodes `input` with `params` on `state`, its callbacks gathering into `found`.
void decode(whisper_context* context, whisper_state* state, std::span<const float> input,
            whisper_full_params params, Found& found) {
  found.special = {whisper_token_eot(context), whisper_token_beg(context)};
  params.new_segment_callback = onNewSegments;
  params.new_segment_callback_user_data = &found;
  params.progress_callback = onProgress;
  params.progress_callback_user_data = &found;
  const int status =
      whisper_full_with_state(context, state, params, input.data(), static_cast<int>(input.size()));
  if (found.error) std::rethrow_exception(found.error);
  if (status != 0) {
    throw Failure("whisper.cpp が音声認識に失敗しました（コード " + std::to_string(status) + "）");
  }
}

// The tokens of kMarkingPrompt.
std::vector<whisper_token> markingPrompt(whisper_context* context) {
  std::vector<whisper_token> tokens(64);
  const int count =
      whisper_tokenize(context, kMarkingPrompt, tokens.data(), static_cast<int>(tokens.size()));
  if (count < 0) throw std::logic_error("the marking prompt has more tokens than its room");
  tokens.resize(static_cast<size_t>(count));
  return tokens;
}

// The phrases of a piece's segments, each sentence a phrase, placed in the recording.
std::vector<Phrase> placed(std::vector<DecodedSegment> segments, const TimeMap& map,
                           const ChunkPlace& chunk) {
  // Detection's edges are compared within the chunk: a time in the padding after it is at its
  // end.
  const int64_t last = centisecondsOf(chunk.length);
  std::vector<Phrase> phrases;
  for (DecodedSegment& segment : segments) {
    for (Phrase& phrase : sentencesOf(std::move(segment.phrase), segment.tokens)) {
      int64_t heard = map.original(phrase.t0);
      if (chunk.spans) {
        const int64_t start = std::clamp<int64_t>(heard, 0, last);
        const int64_t end = std::clamp<int64_t>(map.original(phrase.t1), 0, last);
        const int64_t from = heardFrom(*chunk.spans, start, end);
        if (from != start) heard = from;
        phrase.detected = spokenIn(*chunk.spans, from, end);
      } else {
        phrase.detected = true;
      }
      phrase.start = chunk.offset + phraseStart(heard, chunk.length);
      phrases.push_back(std::move(phrase));
    }
  }
  return phrases;
}

// What one piece gave: its phrases and the windows it was decoded in.
struct PieceResult {
  std::vector<Phrase> phrases;
  int64_t windows = 0;
};

// The phrases of one piece. Where its text runs on without marks, the piece is decoded once more
// after a punctuated prompt, and the marks that decode writes where both heard the same words
// are taken into the first decode's text; its words and times stay as they were (the prompt
// moves the timestamps the model chooses, and on a piece begun inside a sentence it can leave
// out the first phrase).
PieceResult decodePiece(whisper_context* context, const Piece& piece, const ChunkPlace& chunk,
                        int threads, const std::vector<whisper_token>& prompt,
                        const std::function<void(int)>& progress, HeardLanguage* heard) {
  // A fresh state for every piece: the engine's sampling state would otherwise carry over from
  // one to the next, and a resumed job would write other lines than an uninterrupted one. The
  // second decode takes the first one's state, and with it the windows it encoded.
  const std::unique_ptr<whisper_state, FreeState> state(whisper_init_state(context));
  if (!state) throw Failure("whisper.cpp の作業領域を用意できませんでした");
  Found found;
  found.progress = &progress;
  decode(context, state.get(), piece.input, decodingSettings(threads), found);
  if (heard && whisper_is_multilingual(context))
    *heard = languageHeard(context, state.get(), threads);
  if (piece.input.size() <= kLongestMarkedPiece && runsOnUnmarked(found.segments)) {
    static const std::function<void(int)> kUntold;
    Found marking;
    marking.progress = &kUntold;
    decode(context, state.get(), piece.input, markingSettings(threads, prompt), marking);
    if (auto marked = withMarksOf(found.segments, marking.segments))
      found.segments = std::move(*marked);
  }
  return {placed(std::move(found.segments), piece.joined.map, chunk), found.windows};
}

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

}  // namespace

std::vector<Piece> piecesOfSpeech(std::span<const float> samples,
                                  const std::vector<SpeechSpan>& spans) {
  const float overlap = speechDetectionSettings().samples_overlap;
  // Pauses are decoded as heard, but lines are placed by the spans themselves.
  const std::vector<SpeechSpan> decoded =
      withPausesKept(spans, kPauseKeptSeconds, speechDetectionSettings().max_speech_duration_s);
  std::vector<Piece> pieces;
  for (const auto& group : speechPieces(decoded, overlap, kPieceSeconds, kPieceBreakSeconds)) {
    Piece piece{joinSpeech(samples, group, overlap), {}};
    if (piece.joined.samples.empty()) continue;
    if (piece.joined.samples.size() < kFewestSamples)
      piece.joined.samples.resize(kFewestSamples, 0.0f);
    pieces.push_back(std::move(piece));
    // The joined samples stay where they are as the vector grows: a vector moves its buffer.
    pieces.back().input = pieces.back().joined.samples;
  }
  return pieces;
}

std::vector<Phrase> decodePieces(whisper_context* context, const std::vector<Piece>& pieces,
                                 const ChunkPlace& chunk, const DecodingShare& share,
                                 const std::function<void(int)>& progress, HeardLanguage* heard) {
  const size_t lanes = std::clamp<size_t>(static_cast<size_t>(share.states), 1, pieces.size());
  PieceProgress told(pieces, progress);
  const std::vector<whisper_token> prompt = markingPrompt(context);
  std::vector<PieceResult> results(pieces.size());
  std::vector<std::function<void(int)>> reports(pieces.size());
  const int threads = std::max(1, share.threads / static_cast<int>(lanes));
  util::runInLanes(pieces.size(), lanes, [&](size_t i) {
    reports[i] = told.of(i);
    results[i] = decodePiece(context, pieces[i], chunk, threads, prompt, reports[i],
                             i == 0 ? heard : nullptr);
  });

  std::vector<Phrase> phrases;
  int64_t windowsBefore = 0;
  for (PieceResult& result : results) {
    for (Phrase& phrase : result.phrases) {
      phrase.window += windowsBefore;
      phrases.push_back(std::move(phrase));
    }
    windowsBefore += result.windows;
  }
  return phrases;
}

}  // namespace sorafumi::speech
