#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/chunk_text.h"
#include "speech/compute_device.h"
#include "speech/decoding_share.h"
#include "speech/heard_language.h"
#include "speech/joined_speech.h"
#include "speech/model_file_check.h"
#include "speech/speech_models.h"

struct whisper_context;
struct whisper_vad_context;

namespace sorafumi::speech {

// The engine's version, as it reports it ("1.9.1").
std::string engineVersion();

// The loaded recogniser: the whisper context of the recognition model and, when detection is
// on, the voice-activity context. Loading takes seconds and hundreds of megabytes for the real
// model, so one instance, owned by the run, serves every chunk of every input; each
// transcribe() call keeps its samples and lines to itself, and no call's text reaches the next.
class SpeechRecogniser {
 public:
  // Loads the files, the recognition model on the GPU when there is one (computeDevice()). A
  // GPU that cannot take the model (too little memory, a failure to start) leaves the work to
  // the CPU, and one line says so. A file that does not exist, or that the engine cannot load,
  // throws a Failure naming its path. The files' digests (readySpeechModels gives them) name
  // the models in identity(); without them the recogniser still recognises, but has none.
  explicit SpeechRecogniser(const SpeechModelFiles& files);
  ~SpeechRecogniser();
  SpeechRecogniser(const SpeechRecogniser&) = delete;
  SpeechRecogniser& operator=(const SpeechRecogniser&) = delete;

  // Whether the model knows languages besides English (its vocabulary has the language tokens).
  bool multilingual() const;

  // The device the model was loaded on.
  const ComputeDevice& device() const { return device_; }

  // What decides the lines besides the audio: the model files' content and every decoding
  // setting, as text. Two recognisers with the same identity write the same lines. Throws
  // std::logic_error when the recogniser was loaded without the files' digests: a journal keyed
  // by anything less could hand one model's lines to another.
  const std::string& identity() const;

  // The model as a document names it (SpeechModelFiles::modelName).
  const std::string& modelName() const { return modelName_; }

  // What the engine says in one chunk, `samples` of 16 kHz mono audio in [-1, 1) whose first
  // is heard `offset` seconds into the recording: its segments in the order they are heard, each
  // with its time in the recording and the evidence the repair of the transcript needs
  // (Phrase; repairTranscript repairs them, document::transcriptLine makes their lines). A
  // failure of the engine throws a Failure, and an error of `progress` goes on as it is.
  // A chunk without samples, shorter than the engine can read (12.6 ms), or without speech,
  // gives no phrases; speech shorter than that is decoded with silence after it. Prints nothing.
  // With detection on, the speech is decoded in pieces of at most one decoding window, each from
  // the start of a span (speechPieces), up to `share.states` of them side by side, the processors
  // of `share.threads` shared out among those: the engine's threads spin while they wait for each
  // other, so the caller shares out the processors it may keep busy. The pieces are the same
  // however they are shared out, and so are the phrases wherever each piece gets as many engine
  // threads (with another number a real model's sums can round otherwise, and a word change).
  // `progress`, when given, is told how far the chunk has come, in percent of the speech that is
  // decoded, from the engine's threads while it runs. `heard`, when given, is told the language
  // the model hears in the chunk's first piece of speech (left as it is where the chunk has none,
  // or the model knows English alone). Calls may run at the same time on several threads: each
  // piece has an engine state of its own.
  std::vector<Phrase> transcribe(std::span<const float> samples, double offset,
                                 const DecodingShare& share,
                                 const std::function<void(int percent)>& progress = {},
                                 HeardLanguage* heard = nullptr);

  // What one engine state maps, measured as the model was loaded: each piece decoded side by
  // side takes one.
  int64_t stateBytes() const;

 private:
  // Loads the recognition model into context_ (left empty when it cannot be loaded) on the
  // device it ends up on (device_).
  void loadModel(const std::filesystem::path& model, const TensorBytes& tensors);

  // Loads the voice-activity model into vad_; throws a Failure naming `vad` when it cannot.
  void loadDetector(const std::filesystem::path& vad);

  // The spans of speech in `samples`, found by the voice-activity detector; empty when there is
  // none.
  std::vector<SpeechSpan> detectSpeech(std::span<const float> samples);

  // Makes one engine state and keeps what it mapped in stateBytes_; throws the Failure
  // "メモリが足りません" when not even one can be made.
  void measureState();

  struct FreeContext {
    void operator()(whisper_context* context) const;
  };
  struct FreeVadContext {
    void operator()(whisper_vad_context* context) const;
  };
  std::unique_ptr<whisper_context, FreeContext> context_;
  std::unique_ptr<whisper_vad_context, FreeVadContext> vad_;
  ComputeDevice device_;
  std::string identity_;
  std::string modelName_;
  int64_t stateBytes_ = 0;
  std::mutex detection_;  // the detector keeps its state in its context
};

}  // namespace sorafumi::speech
