#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace sorafumi::speech {

// The numbers of the JSON a repository's files and the hub's answers hold, read only where they
// are what they should be: nlohmann's get<>() casts a fraction or a number past the type's range,
// which for an integer or a float is undefined behaviour.

// A whole number in int64's range; nothing for a fraction, a larger number or anything else.
inline std::optional<int64_t> wholeNumberOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// A finite number in float's range; nothing otherwise.
inline std::optional<float> floatOf(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const auto number = value.get<double>();
  if (!std::isfinite(number) || std::abs(number) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(number);
}

}  // namespace sorafumi::speech
