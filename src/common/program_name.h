#pragma once

namespace sorafumi {

// The program's name, as it introduces itself to servers and marks the files it leaves for a
// moment in the user's folders (".sorafumi-…").
inline constexpr const char* kProgramName = "sorafumi";

}  // namespace sorafumi
