// Recognises one WAV file (16 kHz mono, at most ten minutes: one chunk) with the program's own
// recogniser and prints the number of lines and what one engine state maps, for
// transcribe-bench.sh. The model files come from
// SORAFUMI_MODEL and SORAFUMI_VAD_MODEL as in the program.
#include <algorithm>
#include <exception>
#include <iostream>
#include <vector>

#include <sndfile.h>

#include "common/failure.h"
#include "common/settings.h"
#include "document/transcript_line.h"
#include "speech/speech_models.h"
#include "speech/speech_recogniser.h"
#include "speech/transcript_repair.h"
#include "util/processors.h"

int main(int argc, char** argv) {
  using namespace sorafumi;
  if (argc != 2) {
    std::cerr << "usage: transcribe_bench CHUNK.wav\n";
    return 2;
  }
  try {
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file || info.channels != 1 || info.samplerate != 16000) {
      std::cerr << argv[1] << ": not a 16 kHz mono WAV file\n";
      return 1;
    }
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    const Settings settings = settingsFromEnvironment();
    speech::SpeechRecogniser recogniser(
        speech::speechModelFiles(settings, speech::publishedSpeechAssets()));
    // As a job shares out one chunk: a state for every processor.
    const int processors = util::processorCount();
    const speech::RepairedChunk repaired =
        speech::repairTranscript(recogniser.transcribe(samples, 0.0, {processors, processors}));
    const auto lines =
        std::count_if(repaired.phrases.begin(), repaired.phrases.end(), [](const auto& phrase) {
          return document::transcriptLine(phrase.start, phrase.text).has_value();
        });
    std::cout << lines << " lines; one engine state " << recogniser.stateBytes() / (1 << 20)
              << " MB\n";
  } catch (const Failure& failure) {
    std::cerr << failure.message() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
