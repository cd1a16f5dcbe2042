#include "speech/shared_recogniser.h"

#include <ggml-backend.h>

#include <memory>
#include <mutex>

#include "common/locations.h"

SpeechRecogniser& sharedRecogniser() {
  // Function-local statics are destroyed in reverse order of construction. The engine keeps
  // its backend registry in one too: touching it first makes it outlive the recogniser, so the
  // context is freed at exit while the engine is still whole.
  static std::mutex mutex;
  static std::unique_ptr<SpeechRecogniser> recogniser = [] {
    ggml_backend_dev_count();
    return std::unique_ptr<SpeechRecogniser>();
  }();
  const std::lock_guard lock(mutex);
  if (!recogniser) {
    recogniser = std::make_unique<SpeechRecogniser>(
        speechModelFiles(modelsDir(supportDir()), processEnvironment(), publishedSpeechAssets()));
  }
  return *recogniser;
}
