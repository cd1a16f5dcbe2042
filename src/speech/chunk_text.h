#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorafumi::speech {

// One segment as the engine said it, with the evidence the repair of the transcript acts on
// (transcript_repair.h). Kept as it is in the journal, so that the repair is made when the
// document is written, by the rules of the program that writes it.
struct Phrase {
  double start = 0;  // seconds into the recording where it is heard: its time stamp
  // The engine's own start and end, in hundredths of a second of the audio it decoded (the
  // speech alone, joined, when detection is on): the time the words had to be spoken in.
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::string text;      // the engine's bytes, which can begin or end inside a character
  int64_t window = 0;    // the 30-second decoding window of its chunk it came from
  float noSpeech = 0;    // the engine's probability that its window holds no speech
  bool detected = true;  // speech detection found speech under it (always, with detection off)
  bool operator==(const Phrase&) const = default;
};

// How many lines of a chunk the repair changed, so that nothing disappears from a transcript
// unseen.
struct Mended {
  int64_t shortened = 0;  // lines in which a loop was kept once
  int64_t repeated = 0;   // lines dropped from a loop of the same line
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

// A chunk's phrases as the repair leaves them, in order, and what it changed in them.
struct RepairedChunk {
  std::vector<Phrase> phrases;
  Mended mended;
  bool operator==(const RepairedChunk&) const = default;
};

}  // namespace sorafumi::speech
