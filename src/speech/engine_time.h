#pragma once

#include <cstdint>

namespace sorafumi::speech {

// Seconds from the start of a chunk of `length` seconds at which a phrase begins, from the
// engine's time in hundredths of a second, kept within [0, length]: the engine can place a
// start in the padding after the last sample, and a stamp past the chunk would point into the
// next one.
double phraseStart(int64_t centiseconds, double length);

}  // namespace sorafumi::speech
