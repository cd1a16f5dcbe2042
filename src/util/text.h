#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::util {

// Bytes as UTF-8 text: each ill-formed sequence (its maximal subpart) becomes one U+FFFD, so
// decoding never fails and well-formed text comes back unchanged.
std::string decodeUtf8(std::string_view bytes);

// Removes from both ends every character of Unicode category Z (spaces, U+2028, U+2029) and
// U+0009..U+000D and U+0085: white space and newlines.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Removes from both ends the characters of category Zs and the tab: white space alone.
std::string trimWhitespace(std::string_view text);

// `text` with the ASCII letters A-Z made lower case; every other byte as it is.
std::string asciiLower(std::string_view text);

// Splits at line feeds and drops the empty pieces.
std::vector<std::string> nonEmptyLines(std::string_view text);

// The columns a terminal gives `text` (UTF-8): two for each character of East Asian width
// Wide or Fullwidth (CJK ideographs, kana, full-width forms, most emoji), none for combining
// marks, one for everything else. Ill-formed bytes count one each.
size_t displayWidth(std::string_view text);

// The longest start of `text` (UTF-8) that takes at most `columns` columns, cut between
// characters, never inside one.
std::string_view fitToColumns(std::string_view text, size_t columns);

}  // namespace sorafumi::util
