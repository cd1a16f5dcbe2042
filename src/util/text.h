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

// Splits at line feeds and drops the empty pieces.
std::vector<std::string> nonEmptyLines(std::string_view text);

}  // namespace sorafumi::util
