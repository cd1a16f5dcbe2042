#include "speech/engine_time.h"

#include <algorithm>

namespace sorafumi::speech {

double phraseStart(int64_t centiseconds, double length) {
  return std::clamp(static_cast<double>(centiseconds) / 100.0, 0.0, std::max(length, 0.0));
}

}  // namespace sorafumi::speech
