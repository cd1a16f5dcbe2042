#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::util {

// One character of UTF-8 text, read where it begins: the one place where UTF-8 is decoded by
// hand (and appendUtf8 the one where it is encoded); everything else walks text with it.
struct Utf8Char {
  char32_t value = 0xFFFD;  // U+FFFD for an ill-formed sequence
  // The bytes it takes: a well-formed character's, or the maximal ill-formed subpart's (at
  // least one byte), as Unicode's replacement practice counts them.
  size_t length = 0;
  bool wellFormed = false;
  // For a sequence that is well-formed as far as it goes but cut off by the end of the text:
  // how many bytes would complete it. 0 otherwise.
  size_t missing = 0;
};

// The character that begins at byte `at` of `text`; `at` is before the end.
Utf8Char utf8At(std::string_view text, size_t at);

// Appends `c`, a Unicode scalar value (at most U+10FFFF, no surrogate), to `text` as UTF-8.
void appendUtf8(std::string& text, char32_t c);

// Whether `c` is a control character: C0 (U+0000..U+001F), DEL (U+007F) or C1
// (U+0080..U+009F, NEL among them).
bool isControl(char32_t c);

// Whether `bytes` are well-formed UTF-8 throughout.
bool isUtf8(std::string_view bytes);

// Bytes as UTF-8 text: each ill-formed sequence (its maximal subpart) becomes one U+FFFD, so
// decoding never fails and well-formed text comes back unchanged.
std::string decodeUtf8(std::string_view bytes);

// `text` (UTF-8) with each control character (isControl) made a space: one line that steers
// nothing, wherever it is shown. Ill-formed bytes are kept as they are.
std::string controlsAsSpaces(std::string_view text);

// Removes from both ends every character of Unicode category Z (spaces, U+2028, U+2029) and
// U+0009..U+000D and U+0085: white space and newlines.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Removes from both ends the characters of category Zs and the tab: white space alone.
std::string trimWhitespace(std::string_view text);

// `text` with the ASCII letters A-Z made lower case; every other byte as it is.
std::string asciiLower(std::string_view text);

// Splits at line feeds and drops the empty pieces.
std::vector<std::string> nonEmptyLines(std::string_view text);

// The longest start of `text` (UTF-8) that takes at most `columns` columns on a terminal, cut
// between characters, never inside one: two columns for each character of East Asian width
// Wide or Fullwidth (CJK ideographs, kana, full-width forms, most emoji), none for combining
// marks, one for everything else and for each ill-formed byte.
std::string_view fitToColumns(std::string_view text, size_t columns);

}  // namespace sorafumi::util
