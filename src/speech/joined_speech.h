#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace sorafumi::speech {

// A stretch of speech found by voice-activity detection, in hundredths of a second from the
// start of the chunk (the detector's own unit).
struct SpeechSpan {
  int64_t start = 0;
  int64_t end = 0;
};

// Takes times in joined speech (below) back to the chunk's timeline: points of (joined,
// original) time in hundredths of a second, ordered by joined time, with straight lines in
// between. Before the first point and after the last the nearest point's time holds. With no
// points, times stay as they are.
struct TimeMap {
  std::vector<std::pair<int64_t, int64_t>> points;
  int64_t original(int64_t joined) const;
};

// The speech of a chunk with the silence around it left out, the map back, and the spans of
// speech it was joined from (on the chunk's timeline).
struct JoinedSpeech {
  std::vector<float> samples;
  TimeMap map;
  std::vector<SpeechSpan> spans;
};

// Joins the spans of `samples` (16 kHz) exactly as whisper.cpp 1.9.1 does inside whisper_full
// when it runs detection itself: each span, all but the last lengthened by `overlapSeconds`
// into what follows, with 0.1 s of silence between spans. Decoding then sees the very audio the
// engine would have fed itself, and the engine's time mapping is reproduced point for point.
JoinedSpeech joinSpeech(std::span<const float> samples, const std::vector<SpeechSpan>& spans,
                        float overlapSeconds);

// The spans, in order, with every pause between two of them no longer than `pauseSeconds` taken
// into one span, as long as that span stays within `longestSeconds`.
std::vector<SpeechSpan> withPausesKept(const std::vector<SpeechSpan>& spans, double pauseSeconds,
                                       double longestSeconds);

// The spans, in order, grouped into pieces that each join (as joinSpeech joins them, with
// `overlapSeconds`) into at most `windowSeconds` of audio, as many spans to a piece as fit. A span
// longer than that is a piece of its own, and a silence of more than `breakSeconds` between two
// spans begins a new piece. Each piece is then decoded on its own, from the start of a span, and
// the pieces of a chunk can be decoded side by side.
std::vector<std::vector<SpeechSpan>> speechPieces(const std::vector<SpeechSpan>& spans,
                                                  float overlapSeconds, double windowSeconds,
                                                  double breakSeconds);

}  // namespace sorafumi::speech
