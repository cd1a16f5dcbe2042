#pragma once

#include "speech/speech_recogniser.h"

// The process's one recogniser, loaded the first time it is asked for, from the files that
// speechModelFiles() names for the support folder and this process's environment, and kept
// until the process ends. A failed load throws and leaves nothing loaded, so the next call
// tries again.
SpeechRecogniser& sharedRecogniser();
