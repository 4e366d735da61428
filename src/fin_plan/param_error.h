#pragma once

#include <cstdint>
#include <string>

namespace fin_plan {

// The error of the plan's assumption parameters; its text reaches the user unchanged.
struct ParamError {
  enum class Kind : std::uint8_t { Unknown, Empty, NoOption };
  Kind kind = Kind::Unknown;
  std::string key;
  std::string label;  // NoOption only

  [[nodiscard]] static ParamError unknown(std::string key);
  [[nodiscard]] static ParamError empty(std::string key);
  [[nodiscard]] static ParamError no_option(std::string key, std::string label);

  // "unknown parameter '{}'", "parameter '{}' needs at least one option", "parameter '{}' has
  // no option '{}'"; key and label as they are.
  [[nodiscard]] std::string text() const;
  // The diagnostic form naming the kind: Unknown("k"), Empty("k"),
  // NoOption { key: "k", label: "l" }.
  [[nodiscard]] std::string debug() const;

  bool operator==(const ParamError&) const = default;
};

}  // namespace fin_plan
