#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorafumi::speech {

// How many lines of a chunk the safeguards against the engine's known failures changed
// (engine_failures.h), so that nothing disappears from a transcript unseen.
struct Mended {
  int64_t shortened = 0;  // lines in which a phrase repeated back to back was kept once
  int64_t repeated = 0;   // lines dropped from a run of the same line
  int64_t invented = 0;   // sign-offs dropped where the engine heard no speech

  bool any() const { return shortened + repeated + invented > 0; }
  Mended& operator+=(const Mended& other) {
    shortened += other.shortened;
    repeated += other.repeated;
    invented += other.invented;
    return *this;
  }
  bool operator==(const Mended&) const = default;
};

// What the recognition of one chunk gives: its transcript lines in order, and what was mended
// in them.
struct ChunkText {
  std::vector<std::string> lines;
  Mended mended;
  bool operator==(const ChunkText&) const = default;
};

}  // namespace sorafumi::speech
