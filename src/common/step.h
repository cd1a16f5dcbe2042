#pragma once

namespace sorafumi {

// Length in seconds of the pieces a recording is cut into before recognition. Ten minutes
// keeps one piece's samples small in memory and gives the user regular progress lines.
inline constexpr double step = 600.0;

}  // namespace sorafumi
