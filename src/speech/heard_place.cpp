#include "speech/heard_place.h"

#include <algorithm>

namespace sorafumi::speech {

int64_t heardFrom(const std::vector<SpeechSpan>& spans, int64_t start, int64_t end) {
  for (const SpeechSpan& span : spans) {
    if (span.end >= start) return span.start > start && span.start <= end ? span.start : start;
  }
  return start;
}

bool spokenIn(const std::vector<SpeechSpan>& spans, int64_t start, int64_t end) {
  return std::any_of(spans.begin(), spans.end(), [&](const SpeechSpan& span) {
    return span.start <= end && start <= span.end;
  });
}

}  // namespace sorafumi::speech
