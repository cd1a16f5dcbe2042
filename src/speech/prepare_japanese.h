#pragma once

#include <filesystem>
#include <vector>

#include "common/locations.h"
#include "speech/speech_models.h"

class SpeechRecogniser;

// Makes Japanese recognition ready before any input is touched: downloads the speech assets
// that are missing from the models folder of supportDir() (announcing it with one line first),
// checks the files named by SORAFUMI_MODEL and SORAFUMI_VAD_MODEL, then loads the recogniser
// that transcribe() uses and makes sure its model knows Japanese. Prints nothing when all is in
// place. Throws a Failure with a Japanese message (a missing or unloadable file, a download that
// does not match, a model without Japanese), or the transfer error of a download unchanged.
void prepareJapanese();

// The steps of prepareJapanese on any folder and environment, for tests.

// Resolves the model files as speechModelFiles() does; a file named in the environment must
// exist. Then downloads each installed asset in use that is missing from `models`: it is
// written to a temporary file in that folder, checked against its pinned size and SHA-256 and
// only then renamed into place, so a file under its final name is always a complete, verified
// one. The download line is printed once, before the first download.
SpeechModelFiles readySpeechModels(const std::filesystem::path& models, const EnvLookup& env,
                                   const SpeechAssets& assets);

// Throws the Failure for a model without Japanese (an English-only model).
void requireJapanese(const SpeechRecogniser& recogniser);
