#include "speech/decoding_settings.h"

#include "speech/borrowed_marks.h"
#include "speech/segment_sentences.h"

namespace sorafumi::speech {

namespace {

// The engine's build key (cmake/Whisper.cmake), given by the build.
constexpr const char* kEngineBuild = SORAFUMI_ENGINE_BUILD;

}  // namespace

whisper_context_params engineSettings(bool gpu) {
  // The engine's defaults otherwise: flash attention on (faster, same results).
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = gpu;
  return p;
}

namespace {

using Params = whisper_full_params;

// One setting after another, each with its reason: kept in one table so that every choice that
// decides what is recognised is read in one place, and none is set without being in the
// journal's key (decodingIdentity).
constexpr DecodingSetting kDecoding[] = {
    // Beam search with five beams: it finds likelier transcripts than greedy decoding at a
    // moderate cost, and it is what whisper's authors and the engine's own tool use.
    {"strategy", WHISPER_SAMPLING_BEAM_SEARCH, nullptr,
     [](Params& p, const DecodingSetting& s) {
       p.strategy = static_cast<whisper_sampling_strategy>(s.value);
     }},
    {"beam", 5, nullptr,
     [](Params& p, const DecodingSetting& s) {
       p.beam_search.beam_size = static_cast<int>(s.value);
     }},

    // Japanese always: the engine's default is English, and guessing the language per chunk
    // costs a pass and can guess wrong on a chunk of music or noise.
    {"language", 0, "ja", [](Params& p, const DecodingSetting& s) { p.language = s.text; }},
    {"detect_language", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.detect_language = s.value != 0; }},
    {"translate", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.translate = s.value != 0; }},

    // Temperature fallback as in whisper: a window whose result looks broken (too repetitive by
    // the entropy test, or too unlikely while speech is present) is decoded again at 0.2, 0.4
    // ... 1.0, keeping the best of five samples each time. The library leaves best_of unset (-1,
    // a single sample) for beam search, so it is set here to the number its own tool uses.
    {"temperature", 0.0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.temperature = static_cast<float>(s.value); }},
    {"temperature_inc", 0.2, nullptr,
     [](Params& p, const DecodingSetting& s) { p.temperature_inc = static_cast<float>(s.value); }},
    {"best_of", 5, nullptr,
     [](Params& p, const DecodingSetting& s) { p.greedy.best_of = static_cast<int>(s.value); }},
    {"entropy", 2.4, nullptr,
     [](Params& p, const DecodingSetting& s) { p.entropy_thold = static_cast<float>(s.value); }},
    {"logprob", -1.0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.logprob_thold = static_cast<float>(s.value); }},
    {"no_speech", 0.6, nullptr,
     [](Params& p, const DecodingSetting& s) { p.no_speech_thold = static_cast<float>(s.value); }},

    // No earlier text as prompt, not even within one chunk: on Japanese, text fed back makes
    // the decoder repeat a phrase for minutes. no_context alone clears only the text of earlier
    // calls; a text context of 0 tokens stops it between the windows of one call too.
    {"no_context", 1, nullptr,
     [](Params& p, const DecodingSetting& s) { p.no_context = s.value != 0; }},
    {"text_ctx", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.n_max_text_ctx = static_cast<int>(s.value); }},
    {"initial_prompt", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.initial_prompt = s.text; }},

    // Phrases as the model ends them, with times from its timestamp tokens. No word timing:
    // the sentences within a segment are timed by the timestamps the model weighed as it chose
    // each token (WindowReader), which placed them better than the engine's estimate per token.
    {"token_timestamps", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.token_timestamps = s.value != 0; }},
    {"single_segment", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.single_segment = s.value != 0; }},
    {"no_timestamps", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.no_timestamps = s.value != 0; }},
    {"max_len", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.max_len = static_cast<int>(s.value); }},

    // Nothing printed by the engine; lines come from the segment callback only.
    {"print_progress", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.print_progress = s.value != 0; }},
    {"print_realtime", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.print_realtime = s.value != 0; }},
    {"print_timestamps", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.print_timestamps = s.value != 0; }},
    {"print_special", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.print_special = s.value != 0; }},

    // Detection runs before decoding, outside whisper_full (see SpeechRecogniser::transcribe),
    // so the engine's own pass stays off.
    {"vad", 0, nullptr, [](Params& p, const DecodingSetting& s) { p.vad = s.value != 0; }},
    {"vad_model_path", 0, nullptr,
     [](Params& p, const DecodingSetting& s) { p.vad_model_path = s.text; }},
};

}  // namespace

std::span<const DecodingSetting> decodingTable() {
  return kDecoding;
}

whisper_full_params decodingSettingsOf(std::span<const DecodingSetting> table, int threads) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  for (const DecodingSetting& setting : table) setting.apply(p, setting);
  p.n_threads = threads;
  return p;
}

whisper_full_params decodingSettings(int threads) {
  return decodingSettingsOf(decodingTable(), threads);
}

whisper_full_params markingSettings(int threads, std::span<const whisper_token> prompt) {
  whisper_full_params p = decodingSettings(threads);
  // The prompt before every window of the piece, and room for nothing more: no text of the
  // piece's own earlier windows is fed back (see above).
  p.prompt_tokens = prompt.data();
  p.prompt_n_tokens = static_cast<int>(prompt.size());
  p.carry_initial_prompt = true;
  p.n_max_text_ctx = p.prompt_n_tokens + 1;
  // The same samples as the first decode, on its state: the windows it encoded are not encoded
  // again (the engine as built here, cmake/whisper-reuse-encoding.patch).
  p.reuse_encoding = true;
  // Beams and fallback as the first decode has them: greedy and without fallback it saved 8% of
  // the time on a dense recording where every piece was decoded twice, and found 0.88 of the
  // sentence marks there instead of 0.96.
  return p;
}

whisper_vad_context_params speechDetectionEngineSettings() {
  whisper_vad_context_params p = whisper_vad_default_context_params();
  // One thread. The detector computes a few hundred thousand products per 32-ms window, one
  // window after another; extra threads are started and synchronised for every window and
  // cost far more than they save. Inside whisper_full the engine uses four fixed threads: on a
  // two-core machine that took about 0.24 s per window (over an hour for ten minutes of audio)
  // against 0.1 ms on one thread.
  p.n_threads = 1;
  p.use_gpu = false;
  return p;
}

whisper_vad_params speechDetectionSettings() {
  // The engine's (and its tool's) defaults, tuned for Silero VAD: speech above probability 0.5,
  // at least 250 ms of speech, 100 ms of silence to end a span, 30 ms of padding, spans
  // overlapping by 0.1 s when joined.
  whisper_vad_params p = whisper_vad_default_params();
  // Without a limit a talk without pauses is one span; at 20 s a span is cut at its quietest
  // moment, so long speech still comes out as phrases, and a span always fits into one 30-s
  // decoding window with room to spare.
  p.max_speech_duration_s = 20.0f;
  return p;
}

std::string decodingIdentity() {
  return decodingIdentityOf(decodingTable());
}

std::string decodingIdentityOf(std::span<const DecodingSetting> table) {
  const whisper_vad_params v = speechDetectionSettings();
  // The engine as it names itself, and as it was built here (its source, options, patches and
  // compiler: one patch changes the no-speech probability): a journal of another engine is
  // never resumed.
  std::string text = std::string("whisper.cpp ") + whisper_version() + " build " + kEngineBuild;
  const auto add = [&text](const char* name, double value) {
    text += std::string(" ") + name + "=" + std::to_string(value);
  };
  for (const DecodingSetting& setting : table) {
    if (setting.text) {
      text += std::string(" ") + setting.name + "=" + setting.text;
    } else {
      add(setting.name, setting.value);
    }
  }
  add("sure_timestamp", kSureTimestamp);
  add("vad_threshold", v.threshold);
  add("vad_min_speech_ms", v.min_speech_duration_ms);
  add("vad_min_silence_ms", v.min_silence_duration_ms);
  add("vad_max_speech_s", v.max_speech_duration_s);
  add("vad_pad_ms", v.speech_pad_ms);
  add("vad_overlap", v.samples_overlap);
  add("piece_s", kPieceSeconds);
  add("pause_kept_s", kPauseKeptSeconds);
  add("piece_break_s", kPieceBreakSeconds);
  text += std::string(" marking_prompt=") + kMarkingPrompt;
  add("unmarked_run", kUnmarkedRun);
  add("marked_piece_s", kLongestMarkedPieceSeconds);
  // Segments are cut into sentences before the journal keeps them (SpeechRecogniser).
  text += std::string(" phrases=") + kSentenceRules;
  return text;
}

void silenceEngineLog() {
  // whisper_log_set passes the callback on to ggml as well.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  // ggml's own handling of a failed assertion prints the assertion and attaches a debugger to
  // print a backtrace; the process still aborts after this callback.
  ggml_set_abort_callback([](const char*) {});
}

}  // namespace sorafumi::speech
