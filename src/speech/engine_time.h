#pragma once

#include <cstdint>

namespace sorafumi::speech {

// The engine counts time in hundredths of a second of the audio it decodes: segment times,
// timestamp tokens and the detector's spans all do. Times stay in that unit through the
// recogniser, with its integer comparisons, and become seconds once, at the phrase
// (phraseStart): a time taken to seconds and back can come back one hundredth lower.
inline constexpr int64_t kCentisecondsPerSecond = 100;

// One timestamp token to the next.
inline constexpr int64_t kTimestampStep = 2;

// The hundredths nearest to `seconds`, for the settings given in seconds.
int64_t centisecondsOf(double seconds);

// The engine's own conversions between hundredths and samples at 16 kHz, rounding half up as it
// does, so that audio joined here lines up with the engine's times to the sample.
int64_t samplesOf(int64_t centiseconds);
int64_t centisecondsOfSamples(int64_t samples);

// Seconds from the start of a chunk of `length` seconds at which a phrase begins, from the
// engine's time, kept within [0, length]: the engine can place a start in the padding after the
// last sample, and a stamp past the chunk would point into the next one.
double phraseStart(int64_t centiseconds, double length);

}  // namespace sorafumi::speech
