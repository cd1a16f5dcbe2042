#include "speech/engine_time.h"

#include <algorithm>
#include <cmath>

#include "audio/sample_rate.h"

namespace sorafumi::speech {

int64_t centisecondsOf(double seconds) {
  return std::llround(seconds * kCentisecondsPerSecond);
}

int64_t samplesOf(int64_t centiseconds) {
  return static_cast<int64_t>(
      static_cast<double>(centiseconds) / kCentisecondsPerSecond * audio::kSampleRate + 0.5);
}

int64_t centisecondsOfSamples(int64_t samples) {
  return static_cast<int64_t>(
      static_cast<double>(samples) / audio::kSampleRate * kCentisecondsPerSecond + 0.5);
}

double phraseStart(int64_t centiseconds, double length) {
  return std::clamp(static_cast<double>(centiseconds) / kCentisecondsPerSecond, 0.0,
                    std::max(length, 0.0));
}

}  // namespace sorafumi::speech
