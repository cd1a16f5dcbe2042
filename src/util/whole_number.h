#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace sorafumi::util {

// Whole numbers in decimal digits, the one way the program reads them from text: digits alone
// (leading zeros allowed), with a '-' before them only where T is signed, no space and no '+',
// and within T's range.

// The number at the front of `text`, whatever follows it; nothing when `text` does not begin
// with one, or it lies beyond T.
template <std::integral T>
std::optional<T> leadingWholeNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// The number that the whole of `text` is; nothing for anything else.
template <std::integral T>
std::optional<T> wholeNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace sorafumi::util
