#pragma once

#include <filesystem>
#include <vector>

// The samples of a chunk file (16 kHz mono WAV, as the job writes them) as floats in [-1, 1),
// the form the engine takes. No frames give an empty vector. A file that cannot be opened as
// audio, or that is not 16 kHz mono, throws std::runtime_error naming it; the engine would
// otherwise take other audio for 16 kHz mono and stamp every phrase at the wrong time.
std::vector<float> readChunkSamples(const std::filesystem::path& chunk);
