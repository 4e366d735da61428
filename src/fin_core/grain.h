#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"

namespace fin_core::grain {

// Codes 0 to 3 in this order.
enum class Grain : std::uint8_t { Week = 0, Month = 1, Quarter = 2, Year = 3 };

// A calendar period: its first day (a Monday, a 1st of a month, of a quarter or of January)
// and its size.
struct Period {
  Day first;
  Grain grain;

  [[nodiscard]] static Period start_of(Grain grain, Day day);
  [[nodiscard]] Day next_start() const;
  [[nodiscard]] Day last_day() const;
  [[nodiscard]] Period next() const;
  [[nodiscard]] Period prev() const;
  // The key stored with every line and shown to the user: "2026-W07", "2026-10", "2026-Q4",
  // "2026". Weeks use ISO 8601 numbering of their Monday.
  [[nodiscard]] std::string fmt() const;

  bool operator==(const Period&) const = default;
};

// Periods in time order from the one holding first while a period's first day is not after last.
[[nodiscard]] std::vector<Period> periods_between(Grain grain, Day first, Day last);

// Signed whole years; a 29 February anniversary falls on 1 March in other years.
[[nodiscard]] std::int64_t whole_years_between(Day earlier, Day later);

// Age in whole years on a day.
[[nodiscard]] std::int64_t age_of(Day birth_date, Day on);

// Exactly "week", "month", "quarter" or "year"; otherwise "unknown grain: {}".
[[nodiscard]] std::expected<Grain, std::string> parse_grain(std::string_view text);
[[nodiscard]] std::string_view grain_name(Grain grain);

}  // namespace fin_core::grain

namespace fin_core {
using grain::Grain;
using grain::Period;
}  // namespace fin_core
