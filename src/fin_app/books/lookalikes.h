#pragma once

// Merchant names that look alike ("AMZN Mktp US", "Amazon.com"): the groups the user may merge
// under one name or dismiss.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fin_app {

struct LookalikeName {
  std::string name;
  std::uint64_t lines = 0;  // lines shown under the name

  bool operator==(const LookalikeName&) const = default;
};

struct MerchantLookalike {
  std::string key;  // the look-alike key, "|", the names in byte order joined by "|"
  std::vector<LookalikeName> names;  // most lines first, ties in byte order
  std::string suggested;             // the first of names

  bool operator==(const MerchantLookalike&) const = default;
};

// The key that names of one merchant share ("amazon" for "AMZN Mktp US" and "Amazon.com"), or
// none when it would hold fewer than three letters.
[[nodiscard]] std::optional<std::string> lookalike_key(std::string_view name);

}  // namespace fin_app
