#pragma once

#include <whisper.h>

#include <functional>
#include <span>
#include <vector>

#include "speech/chunk_text.h"
#include "speech/decoding_share.h"
#include "speech/heard_language.h"
#include "speech/joined_speech.h"

namespace sorafumi::speech {

// One piece of a chunk's speech as the engine decodes it: joined from its spans when detection
// is on, else the whole chunk.
struct Piece {
  JoinedSpeech joined;
  std::span<const float> input;
};

// The fewest samples the engine reads safely: its spectrogram pads the start with the samples'
// own reflection, WHISPER_N_FFT / 2 of them after the first. 12.6 ms at 16 kHz: less than one
// syllable, so a chunk as short holds no speech, and speech joined that short is padded.
inline constexpr size_t kFewestSamples = WHISPER_N_FFT / 2 + 1;

// The pieces that the speech of `samples`, detected as `spans`, is decoded in: pauses of up to
// kPauseKeptSeconds decoded as heard, the rest joined, pieces of at most kPieceSeconds, ended
// at a silence of more than kPieceBreakSeconds (speechPieces). Each piece's input is its own
// joined samples.
std::vector<Piece> piecesOfSpeech(std::span<const float> samples,
                                  const std::vector<SpeechSpan>& spans);

// Where a chunk lies: what placing the phrases of its pieces in the recording takes.
struct ChunkPlace {
  double offset = 0;                               // seconds of the recording before the chunk
  double length = 0;                               // seconds of the chunk
  const std::vector<SpeechSpan>* spans = nullptr;  // detected speech, when detection is on
};

// Decodes the pieces on up to `share.states` lanes side by side, each lane taking the next piece
// not yet begun, and returns every piece's phrases, one for each sentence, in the order of the
// pieces, numbered by window across the chunk as one call over the chunk would have numbered
// them. `progress` is told the share of the chunk's samples decoded, in percent; `heard`, where
// given, the language of the first piece. After a failure no piece is begun; the failure of the
// first failing piece is thrown.
std::vector<Phrase> decodePieces(whisper_context* context, const std::vector<Piece>& pieces,
                                 const ChunkPlace& chunk, const DecodingShare& share,
                                 const std::function<void(int)>& progress, HeardLanguage* heard);

}  // namespace sorafumi::speech
