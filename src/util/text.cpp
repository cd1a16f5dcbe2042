#include "util/text.h"

#include <cstdint>

namespace sorafumi::util {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// One code point read from the front of `text`; `length` 0 means an ill-formed start.
struct CodePoint {
  char32_t value = 0;
  size_t length = 0;
};

// Decodes one well-formed UTF-8 sequence at the front of `text`, or reports how many bytes form
// the maximal ill-formed subpart there (at least one), as Unicode's replacement practice asks.
CodePoint next(std::string_view text, size_t& illFormed) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(0);
  illFormed = 1;
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t value = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0Fu;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= text.size()) return {};
    const uint8_t b = byte(i);
    const uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {};
    value = (value << 6) | (b & 0x3Fu);
    illFormed = i + 1;
  }
  return {value, need + 1};
}

bool isWhitespace(char32_t c) {
  return c == 0x20 || c == 0x09 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Trims code points matching `drop` from both ends of well-formed UTF-8 text. Ill-formed bytes
// are never dropped.
template <typename Pred>
std::string trim(std::string_view text, Pred drop) {
  size_t start = 0;
  size_t end = 0;  // one past the last kept code point
  bool seenKept = false;
  size_t illFormed = 0;
  for (size_t i = 0; i < text.size();) {
    const CodePoint cp = next(text.substr(i), illFormed);
    const size_t length = cp.length ? cp.length : illFormed;
    if (!cp.length || !drop(cp.value)) {
      if (!seenKept) start = i, seenKept = true;
      end = i + length;
    }
    i += length;
  }
  return seenKept ? std::string(text.substr(start, end - start)) : std::string();
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t illFormed = 0;
  for (size_t i = 0; i < bytes.size();) {
    const CodePoint cp = next(bytes.substr(i), illFormed);
    if (cp.length) {
      text.append(bytes.substr(i, cp.length));
      i += cp.length;
    } else {
      text.append(replacement);
      i += illFormed;
    }
  }
  return text;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, isWhitespaceOrNewline);
}

std::string trimWhitespace(std::string_view text) {
  return trim(text, isWhitespace);
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace sorafumi::util
