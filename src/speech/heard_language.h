#pragma once

#include <string>
#include <string_view>

namespace sorafumi::speech {

// The language the model hears in a stretch of speech, as its own detection reads it.
struct HeardLanguage {
  std::string code;       // the model's code ("ja", "en"); empty where nothing was heard
  float probability = 0;  // the model's odds for it, from 0 to 1
};

// Whether the model is sure enough that the speech is not Japanese for the user to be told. A
// recording in another language still gets a transcript, in Japanese made up by the model, so
// the line must not cry wolf: it needs the model's clear opinion, never a close call.
bool clearlyNotJapanese(const HeardLanguage& heard);

// The language's name in Japanese ("英語"), or its code where no name is kept here.
std::string languageName(std::string_view code);

}  // namespace sorafumi::speech
