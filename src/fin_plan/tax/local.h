#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fin_core/money.h"
#include "fin_plan/filing_status.h"

namespace fin_plan {

using fin_core::Cents;

// Which income a local rate applies to.
enum class LocalBase : std::uint8_t { earned = 0, taxable = 1, surcharge = 2 };

// One row of the built-in table of local income taxes.
struct Locality {
  std::string key;    // the household names its locality by it
  std::string label;  // shown to the user
  std::string state;  // two-letter code of the state it lies in
  double rate = 0.0;
  LocalBase base = LocalBase::earned;
};

// The 123 rows, in table order.
[[nodiscard]] std::span<const Locality> localities();

// The row whose key equals the text exactly (case-sensitive), or none.
[[nodiscard]] const Locality* locality_by_key(std::string_view key);

// Whether a locality applies in a year whose state of residence is `state`: its state equals it,
// ASCII letters compared without regard to case. After a move out of the state it stops.
[[nodiscard]] bool locality_applies(const Locality& locality, std::string_view state);

}  // namespace fin_plan

namespace fin_plan::tax::local {

// The local income tax of a year. New York City, Anne Arundel and Frederick counties have their
// own schedules; every other row is its rate times the income its base names (not below 0).
[[nodiscard]] Cents local_tax(const Locality& locality, FilingStatus filing, Cents earned,
                              Cents state_taxable, Cents state_tax);

}  // namespace fin_plan::tax::local
