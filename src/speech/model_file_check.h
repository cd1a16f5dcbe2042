#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorafumi::speech {

// whisper.cpp trusts every size written in a model file: a damaged file makes it index past
// its arrays, allocate gigabytes, abort on an assertion, or load a model that fails later in
// the middle of a transcription. These checks read the whole file first, as the engine's
// loaders would, and tell whether the engine can load it safely, so that such a file is
// reported instead of crashing the program. They never trust a size before it is known to fit
// in the file, and use a small, fixed amount of memory whatever the file claims. They say
// nothing about the values of the weights.

// `file` is a recognition model the engine loads safely: a sane header (magic, the
// hyper-parameters, a file type the engine knows), a mel-filter block of the size the engine
// computes with, a vocabulary that fits in the file and has the tokens the decoder looks up,
// then exactly the tensors the engine builds from the header, each once, with the type and
// shape it expects and its data inside the file, and nothing after the last one. False for a
// file that cannot be read.
bool wellFormedWhisperModel(const std::filesystem::path& file);

// The bytes of a recognition model's tensors, what a device must hold of it.
struct TensorBytes {
  uint64_t total = 0;
  uint64_t largest = 0;  // of one tensor
};

// The same check, with the tensors' bytes of a file that passes it; nothing for one that
// does not.
std::optional<TensorBytes> whisperTensorBytes(const std::filesystem::path& file);

// `file` is a voice-activity model the engine loads safely: the sizes of Silero VAD (16 kHz),
// the only network the engine's detector can run, then exactly the tensors the engine builds
// for it, each once, with the type and shape it expects and its data inside the file, and
// nothing after the last one. False for a file that cannot be read.
bool wellFormedVadModel(const std::filesystem::path& file);

// `file` begins as a recognition model whose vocabulary has no language tokens (an English-only
// model), judged from its header alone, as the engine judges it once loaded. False for any
// other file, including one that cannot be read.
bool englishOnlyModel(const std::filesystem::path& file);

}  // namespace sorafumi::speech
