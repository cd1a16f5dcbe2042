#pragma once

#include <filesystem>

namespace sorafumi::speech {

// whisper.cpp trusts the sizes at the head of a model file: for a file of another kind (a
// voice-activity model given as the recognition model, or the other way round) or a corrupted
// one it can build tensors from nonsense sizes and abort the process. These checks read the
// head of a file and tell whether its sizes are ones the engine can use, so that such a file is
// reported instead of crashing the program. They say nothing about the weights.

// The magic and the eleven hyper-parameters of a recognition model are plausible.
bool plausibleWhisperModel(const std::filesystem::path& file);

// The head of a voice-activity model has exactly the sizes of Silero VAD, the only network the
// engine's detector can run (its sizes are built into the engine's graph).
bool plausibleVadModel(const std::filesystem::path& file);

}  // namespace sorafumi::speech
