#include "common/say.h"

#include <cstdio>
#include <string>

#include "common/status_line.h"
#include "util/text.h"

namespace sorafumi {

namespace {

// A control character as the escape a reader recognises.
std::string escape(char32_t c) {
  if (c == '\n') return "\\n";
  if (c == '\t') return "\\t";
  if (c == '\r') return "\\r";
  char code[16];
  if (c < 0x80) {
    std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(c));
  } else {
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
  }
  return code;
}

std::string escaped(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  for (size_t at = 0; at < line.size();) {
    const util::Utf8Char c = util::utf8At(line, at);
    if (!c.wellFormed) {
      // As the document's heading shows the name: bytes that are no character would make the
      // terminal guess, or swallow the characters after them.
      util::appendUtf8(text, c.value);
    } else if (util::isControl(c.value)) {
      text += escape(c.value);
    } else {
      text += line.substr(at, c.length);
    }
    at += c.length;
  }
  return text;
}

}  // namespace

void say(std::string_view line) {
  std::string text = escaped(line);
  text += '\n';
  detail::writeAboveStatus(text);
}

void sayLines(std::string_view text) {
  for (size_t from = 0;;) {
    const size_t end = text.find('\n', from);
    say(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return;
    from = end + 1;
  }
}

}  // namespace sorafumi
