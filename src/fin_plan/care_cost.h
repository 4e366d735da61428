#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

// A kind of long-term care, written as its exact name; each reads one column of the table.
class CareKind {
 public:
  enum Value : std::uint8_t {
    nursing_home_private,       // "nursing_home_private", column nh_private
    nursing_home_semi_private,  // "nursing_home_semi_private", column nh_semi
    assisted_living,            // "assisted_living"
    adult_day,                  // "adult_day"
    caregiver,                  // "caregiver"
  };

  // Not explicit: CareKind::caregiver is itself a kind.
  constexpr CareKind(Value value) : value_(value) {}

  // One of the five names exactly (case matters), else none.
  [[nodiscard]] static std::optional<CareKind> parse(std::string_view text);

  [[nodiscard]] constexpr Value value() const { return value_; }
  [[nodiscard]] std::string_view name() const;
  bool operator==(const CareKind&) const = default;

 private:
  Value value_;
};

// The name the care-cost command reads its kind with.
[[nodiscard]] inline std::optional<CareKind> care_kind(std::string_view text) {
  return CareKind::parse(text);
}

// One line of the care-cost table: yearly dollars, none where the cell has no figure.
struct CareCostRow {
  std::string state;
  std::optional<std::int64_t> caregiver;
  std::optional<std::int64_t> nh_private;
  std::optional<std::int64_t> nh_semi;
  std::optional<std::int64_t> assisted_living;
  std::optional<std::int64_t> adult_day;
  bool operator==(const CareCostRow&) const = default;
};

[[nodiscard]] CareCostRow care_cost_row(std::string_view line);

struct CareCost {
  Cents annual_cents = 0;
  bool national = false;  // the state has no figure: this is the US one
  bool operator==(const CareCost&) const = default;
};

// The yearly cost of the kind of care in the state (its two-letter code, any case), or the
// national figure when the table has none for the state.
[[nodiscard]] CareCost care_cost(std::string_view state, CareKind kind);

namespace data {
// The built-in table: CSV text with CR LF line ends, a header, then US and the 50 states.
[[nodiscard]] std::string_view care_costs();
}  // namespace data

}  // namespace fin_plan
