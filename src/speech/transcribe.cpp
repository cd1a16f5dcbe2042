#include "speech/transcribe.h"

namespace sorafumi::speech {

std::vector<std::string> transcribe(SpeechRecogniser& recogniser,
                                    const std::filesystem::path& chunk, double offset,
                                    const std::function<void(int percent)>& progress, int threads) {
  return recogniser.transcribe(chunk, offset, progress, threads);
}

}  // namespace sorafumi::speech
