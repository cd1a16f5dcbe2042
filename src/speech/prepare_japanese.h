#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/settings.h"
#include "speech/speech_models.h"
#include "speech/speech_recogniser.h"

namespace sorafumi::speech {

// Makes Japanese recognition ready before any input is touched and hands over the loaded
// recogniser, which the caller owns for the rest of the run: downloads the speech assets that
// are missing from the models folder of the support folder (announcing it with one line
// first), checks the files named by SORAFUMI_MODEL and SORAFUMI_VAD_MODEL, loads them and makes
// sure the model knows Japanese. Prints nothing when all is in place; shows a download's progress
// on the live line. Throws a Failure with a Japanese message (a missing or unloadable file, a
// failed download with its cause and what to do, a download that does not match, a model
// without Japanese), or a file-system error unchanged.
std::shared_ptr<SpeechRecogniser> prepareJapanese(const Settings& settings);

// Resolves the model files as speechModelFiles() does; a file named in the environment must
// exist, and a named recognition model must not be English-only. Then downloads each installed
// asset in use that is missing: it is written to a temporary file in the models folder, checked
// against its pinned size and SHA-256 and only then renamed into place, so a file under its final
// name is always a complete, verified one. The download line is printed once, before the first
// download.
SpeechModelFiles readySpeechModels(const Settings& settings, const SpeechAssets& assets);

// The lines that "--models" says: the models folder, then each model in it with its weights'
// type, size and source, the one a run takes without "--model" or SORAFUMI_MODEL marked as the
// default; or that there is none yet.
std::vector<std::string> modelListing(const Settings& settings, const SpeechAssets& assets);

// Throws the Failure for a model without Japanese (an English-only model).
void requireJapanese(const SpeechRecogniser& recogniser);

}  // namespace sorafumi::speech
