#pragma once

namespace sorafumi::speech {

// Characters that are written but not said: white space, punctuation, symbols, emoji.
bool isSilent(char32_t c);

// Characters only Japanese writes among the languages the model knows, and those it writes
// with Chinese: kana, the ideographs, the ideographic space and marks, and the full-width and
// half-width forms. Not é, not an emoji.
bool isJapanese(char32_t c);

}  // namespace sorafumi::speech
