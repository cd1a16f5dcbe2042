#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The transcript lines of one chunk file (16 kHz mono 16-bit WAV) whose audio begins `offset`
// seconds into the whole recording: one line per phrase the recogniser finds, in order, each
// "[" + hms(start of the phrase + offset) + "] " + the phrase. Empty when nothing is
// recognised or the file has no frames.
//
// Uses the process's one recogniser, loaded on first use from the model files the environment
// and the support folder name (prepareJapanese loads it earlier, so that a broken model shows
// before any input). A chunk file that cannot be read throws std::runtime_error, as does a
// failure of the engine; a model that cannot be loaded throws its Failure. Prints nothing.
std::vector<std::string> transcribe(const std::filesystem::path& chunk, double offset);
