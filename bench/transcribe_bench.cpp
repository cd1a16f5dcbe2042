// Transcribes one WAV file (16 kHz mono, at most ten minutes: one chunk) with the program's own
// recogniser and prints the number of lines, for transcribe-bench.sh. The model files come from
// SORAFUMI_MODEL and SORAFUMI_VAD_MODEL as in the program.
#include <exception>
#include <iostream>

#include "common/failure.h"
#include "common/settings.h"
#include "speech/speech_models.h"
#include "speech/speech_recogniser.h"
#include "speech/transcribe.h"

int main(int argc, char** argv) {
  using namespace sorafumi;
  if (argc != 2) {
    std::cerr << "usage: transcribe_bench CHUNK.wav\n";
    return 2;
  }
  try {
    const Settings settings = settingsFromEnvironment();
    speech::SpeechRecogniser recogniser(
        speech::speechModelFiles(settings, speech::publishedSpeechAssets()));
    std::cout << speech::transcribe(recogniser, argv[1], 0.0).size() << " lines\n";
  } catch (const Failure& failure) {
    std::cerr << failure.message() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
