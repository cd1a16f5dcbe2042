#include "speech/transcribe.h"

namespace sorafumi::speech {

std::vector<std::string> transcribe(SpeechRecogniser& recogniser,
                                    const std::filesystem::path& chunk, double offset) {
  return recogniser.transcribe(chunk, offset);
}

}  // namespace sorafumi::speech
