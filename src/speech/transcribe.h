#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "speech/speech_recogniser.h"

namespace sorafumi::speech {

// The transcript lines of one chunk file (16 kHz mono 16-bit WAV) whose audio begins `offset`
// seconds into the whole recording, as `recogniser` hears them: one line per phrase, in order,
// each "[" + hms(start of the phrase + offset) + "] " + the phrase. Empty when nothing is
// recognised or the file has no frames. A chunk file that cannot be read throws
// std::runtime_error, as does a failure of the engine. Prints nothing; tells `progress`, when
// given, how far the chunk has come in percent. `threads` engine threads decode (the
// recogniser's own number when 0).
std::vector<std::string> transcribe(SpeechRecogniser& recogniser,
                                    const std::filesystem::path& chunk, double offset,
                                    const std::function<void(int percent)>& progress = {},
                                    int threads = 0);

}  // namespace sorafumi::speech
