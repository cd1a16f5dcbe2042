#include "speech/joined_speech.h"

#include <algorithm>
#include <cstring>

#include "audio/sample_rate.h"
#include "speech/engine_time.h"

namespace sorafumi::speech {

namespace {

constexpr int kGapSamples = audio::kSampleRate / 10;  // the silence put between spans

// The length of the joined buffer, sized the way the engine sizes it: trailing silence
// included where a span ends up empty, so that the decoder gets the same number of samples.
int64_t joinedLength(int64_t total, const std::vector<SpeechSpan>& spans, int64_t overlap) {
  const size_t last = spans.size() - 1;
  int64_t needed = static_cast<int64_t>(last) * kGapSamples;
  for (size_t i = 0; i < spans.size(); ++i) {
    int64_t end = samplesOf(spans[i].end);
    if (i < last) end += overlap;
    needed += std::min(end, total - 1) - samplesOf(spans[i].start);
  }
  return std::max<int64_t>(needed, 0);
}

// The map's points in the order of the joined audio, one for each time.
void orderPoints(std::vector<std::pair<int64_t, int64_t>>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               points.end());
}

}  // namespace

int64_t TimeMap::original(int64_t joined) const {
  if (points.empty()) return joined;
  if (joined <= points.front().first) return points.front().second;
  if (joined >= points.back().first) return points.back().second;
  const auto upper = std::lower_bound(
      points.begin(), points.end(), joined,
      [](const std::pair<int64_t, int64_t>& point, int64_t time) { return point.first < time; });
  if (upper->first == joined) return upper->second;
  const auto lower = upper - 1;
  const int64_t joinedSpan = upper->first - lower->first;
  if (joinedSpan == 0) return lower->second;
  return lower->second + (joined - lower->first) * (upper->second - lower->second) / joinedSpan;
}

JoinedSpeech joinSpeech(std::span<const float> samples, const std::vector<SpeechSpan>& spans,
                        float overlapSeconds) {
  JoinedSpeech joined;
  if (spans.empty() || samples.empty()) return joined;
  joined.spans = spans;
  const auto total = static_cast<int64_t>(samples.size());
  const auto overlap = static_cast<int64_t>(overlapSeconds * audio::kSampleRate);
  const size_t last = spans.size() - 1;
  joined.samples.assign(static_cast<size_t>(joinedLength(total, spans, overlap)), 0.0f);

  auto& points = joined.map.points;
  int64_t offset = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const int64_t start = std::min(samplesOf(spans[i].start), total - 1);
    int64_t end = std::min(samplesOf(spans[i].end), total - 1);
    const int64_t spoken = end - start;
    if (i < last) end = std::min(end + overlap, total - 1);
    const int64_t length = end - start;
    if (length <= 0) continue;

    points.emplace_back(centisecondsOfSamples(offset), spans[i].start);
    points.emplace_back(centisecondsOfSamples(offset + spoken), spans[i].end);
    const int64_t room = static_cast<int64_t>(joined.samples.size()) - offset;
    if (room > 0) {
      std::memcpy(joined.samples.data() + offset, samples.data() + start,
                  static_cast<size_t>(std::min(length, room)) * sizeof(float));
    }
    offset += length;

    if (i < last) {
      points.emplace_back(centisecondsOfSamples(offset), spans[i].end);
      points.emplace_back(centisecondsOfSamples(offset + kGapSamples), spans[i + 1].start);
      offset += kGapSamples;  // the buffer is already silent there
    }
  }

  orderPoints(points);
  return joined;
}

std::vector<SpeechSpan> withPausesKept(const std::vector<SpeechSpan>& spans, double pauseSeconds,
                                       double longestSeconds) {
  const auto pause = centisecondsOf(pauseSeconds);
  const auto longest = centisecondsOf(longestSeconds);
  std::vector<SpeechSpan> kept;
  for (const SpeechSpan& span : spans) {
    if (!kept.empty() && span.start - kept.back().end <= pause &&
        span.end - kept.back().start <= longest) {
      kept.back().end = std::max(kept.back().end, span.end);
    } else {
      kept.push_back(span);
    }
  }
  return kept;
}

std::vector<std::vector<SpeechSpan>> speechPieces(const std::vector<SpeechSpan>& spans,
                                                  float overlapSeconds, double windowSeconds,
                                                  double breakSeconds) {
  // In hundredths of a second, as the spans are: what joining puts between two spans.
  const auto between = centisecondsOf(overlapSeconds) + centisecondsOfSamples(kGapSamples);
  const auto room = centisecondsOf(windowSeconds);
  const auto longestSilence = centisecondsOf(breakSeconds);
  std::vector<std::vector<SpeechSpan>> pieces;
  int64_t length = 0;
  for (const SpeechSpan& span : spans) {
    const int64_t spoken = std::max<int64_t>(span.end - span.start, 0);
    if (pieces.empty() || length + between + spoken > room ||
        span.start - pieces.back().back().end > longestSilence) {
      pieces.emplace_back();
      length = spoken;
    } else {
      length += between + spoken;
    }
    pieces.back().push_back(span);
  }
  return pieces;
}

}  // namespace sorafumi::speech
