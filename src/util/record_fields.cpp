#include "util/record_fields.h"

#include "util/whole_number.h"

namespace sorafumi::util {

std::string field(std::string_view text) {
  return std::to_string(text.size()) + ":" + std::string(text);
}

std::optional<std::string> takeField(std::string_view& text) {
  const size_t colon = text.find(':');
  // Nine digits: no field comes near a gigabyte, and the length cannot overflow.
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return std::nullopt;
  const std::optional<size_t> length = wholeNumber<size_t>(text.substr(0, colon));
  if (!length) return std::nullopt;
  text.remove_prefix(colon + 1);
  if (*length > text.size()) return std::nullopt;
  std::string value(text.substr(0, *length));
  text.remove_prefix(*length);
  return value;
}

}  // namespace sorafumi::util
