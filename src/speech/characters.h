#pragma once

namespace sorafumi::speech {

// Characters that are written but not said: white space, punctuation, symbols, emoji.
bool isSilent(char32_t c);

// Characters only Japanese writes among the languages the model knows, and those it writes
// with Chinese: kana, the ideographs, the ideographic space and marks, and the full-width and
// half-width forms. Not é, not an emoji.
bool isJapanese(char32_t c);

// The marks that end a sentence: 。？！ and the half-width ? and ! the model also writes.
bool endsSentence(char32_t c);

// The marks the model punctuates Japanese with: those that end a sentence, and 、.
bool isMark(char32_t c);

}  // namespace sorafumi::speech
