#include "job/chunk_recogniser.h"

#include <utility>

#include "speech/speech_recogniser.h"

namespace sorafumi::job {

ChunkRecogniser chunkRecogniser(std::shared_ptr<speech::SpeechRecogniser> recogniser) {
  ChunkRecogniser recognise;
  recognise.identity = recogniser->identity();
  recognise.model = recogniser->modelName();
  recognise.gpu = recogniser->device().gpu();
  recognise.stateBytes = recogniser->stateBytes();
  recognise.transcribe = [recogniser = std::move(recogniser)](
                             std::span<const float> samples, double offset,
                             const speech::DecodingShare& share, const ChunkProgress& progress,
                             speech::HeardLanguage* heard) {
    return recogniser->transcribe(samples, offset, share, progress, heard);
  };
  return recognise;
}

}  // namespace sorafumi::job
