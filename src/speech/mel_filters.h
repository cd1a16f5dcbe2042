#pragma once

#include <vector>

namespace sorafumi::speech {

// The bins of the engine's spectrogram: a 400-sample transform at 16 kHz.
inline constexpr int kFrequencyBins = 400 / 2 + 1;

// The mel filters Whisper computes for `mels` bands (librosa's, on Slaney's scale with its
// area normalisation), `mels` rows of kFrequencyBins, for a model whose repository stores none.
// Computed in doubles, step for step as numpy does, so that each float comes out as Whisper's
// own.
std::vector<float> melFilters(int mels);

}  // namespace sorafumi::speech
