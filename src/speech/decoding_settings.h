#pragma once

#include <whisper.h>

#include <span>
#include <string>

namespace sorafumi::speech {

// Every setting of the engine, fixed in one place and the same for every chunk.

// How the model file is loaded: on the GPU when `gpu` (the engine takes the first one), else
// on the CPU.
whisper_context_params engineSettings(bool gpu);

// One setting of the engine's decoding: `apply` sets `value` (or `text`, where the setting is
// text) in the engine's parameters, and the journal's key names it (decodingIdentity).
struct DecodingSetting {
  const char* name;
  double value;
  const char* text;
  void (*apply)(whisper_full_params&, const DecodingSetting&);
};

// Every setting that decides how a piece is decoded, each with its reason.
std::span<const DecodingSetting> decodingTable();

// How one piece is decoded, on `threads` threads: the engine's defaults for beam search with
// every setting of `table` (decodingSettings: the program's). The caller adds its callbacks.
whisper_full_params decodingSettingsOf(std::span<const DecodingSetting> table, int threads);
whisper_full_params decodingSettings(int threads);

// The longest piece of joined speech decoded on its own: one decoding window, so that every
// window begins where a span of speech begins, and no window's text depends on another's.
inline constexpr double kPieceSeconds = 30.0;

// The longest pause between two spans of detected speech that decoding hears as it is, the two
// decoded as one: the model reads a sentence better after the pause before it than joined to the
// end of the last one. Longer silence is left out (joinSpeech).
inline constexpr double kPauseKeptSeconds = 2.0;

// The longest silence that a piece of joined speech runs across. Joined, the speech on either
// side of a long silence sounds adjacent, and the model may write both in one segment stamped
// at the first one's start: a sentence after two minutes of silence came out two minutes early.
// A piece ended there costs at most one window more for each silence that long.
inline constexpr double kPieceBreakSeconds = 30.0;

// How sure the model must be of a timestamp, as it chooses a text token, for that time to place a
// sentence (SpeechRecogniser): whisper_full_default_params' thold_pt and thold_ptsum.
inline constexpr float kSureTimestamp = 0.01f;

// The second decode of a piece whose text runs on without marks (borrowed_marks.h), which only
// lends its marks: `prompt` (kMarkingPrompt's tokens) before every window.
whisper_full_params markingSettings(int threads, std::span<const whisper_token> prompt);
// The longest piece whose marks are borrowed: one as detection cuts them, of at most
// kPieceSeconds give or take the rounding of its joins. A longer one (the whole chunk, with
// detection off) would be decoded again in full, its windows but the last encoded again.
inline constexpr double kLongestMarkedPieceSeconds = kPieceSeconds + 1;
// One punctuated Japanese sentence, which the model writes its own text after in the same style.
inline constexpr const char* kMarkingPrompt = "以下は、日本語の話を書き起こしたものです。";

// Voice-activity detection before decoding.
whisper_vad_context_params speechDetectionEngineSettings();
whisper_vad_params speechDetectionSettings();

// Every setting above that changes what is recognised, as text: `table`'s (decodingIdentityOf)
// and the program's others.
std::string decodingIdentity();
std::string decodingIdentityOf(std::span<const DecodingSetting> table);

// Routes the engine's and ggml's log lines nowhere, and what ggml prints when one of its
// assertions fails: the console belongs to the program's own Japanese lines, and the engine would
// otherwise print model details on every load, and a debugger's backtrace as it aborts.
void silenceEngineLog();

}  // namespace sorafumi::speech
