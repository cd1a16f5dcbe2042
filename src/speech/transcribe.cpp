#include "speech/transcribe.h"

#include "speech/shared_recogniser.h"

std::vector<std::string> transcribe(const std::filesystem::path& chunk, double offset) {
  return sharedRecogniser().transcribe(chunk, offset);
}
