#pragma once

#include <string>

namespace sorafumi {

// Seconds as "h:mm:ss": truncated toward zero to whole seconds, hours unpadded and as wide
// as needed. Negative values keep the signs of truncating division (-61.5 gives "0:-1:-1").
// Values that are not finite, or beyond the 64-bit range, are clamped into it first.
std::string hms(double seconds);

}  // namespace sorafumi
