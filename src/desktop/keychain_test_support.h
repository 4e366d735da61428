#pragma once

// What a keychain read answers, spelled briefly for the tests' expectations. Header only.

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace vantry_desktop_lib::testing {

using Read = std::expected<std::optional<std::string>, std::string>;

inline Read found(std::string value) {
  return std::optional<std::string>(std::move(value));
}

inline Read none() {
  return std::optional<std::string>();
}

}  // namespace vantry_desktop_lib::testing
