#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fin_json/error.h"
#include "fin_plan/filing_status.h"
#include "fin_plan/tax/brackets.h"

namespace fin_plan::tax {

// Per-status tables of the federal data, keyed by the status texts in JSON.
using StatusAmounts = std::map<FilingStatus, Cents>;
using StatusSchedules = std::map<FilingStatus, Schedule>;

// Social Security and Medicare figures.
struct Fica {
  Cents ss_wage_base = 0;
  double ss_rate = 0.0;
  double medicare_rate = 0.0;
  double addl_medicare_rate = 0.0;
  StatusAmounts addl_medicare_threshold;

  bool operator==(const Fica&) const = default;
};

// The federal figures of one tax year. A plain value: the tax-law adjustments work on a copy.
struct FederalTaxYear {
  std::int32_t year = 0;
  std::string source;  // a citation, carried along and never computed with
  StatusAmounts standard_deduction;
  StatusAmounts aged_extra_deduction;  // per person aged 65 or older; may be empty
  StatusSchedules brackets;
  StatusSchedules ltcg;  // long-term gains and qualified dividends
  Fica fica;

  bool operator==(const FederalTaxYear&) const = default;

  // The record of a JSON text (object or array form), or the reader's first fault with its
  // line and column; nothing of a failed read is kept.
  [[nodiscard]] static fin_json::Result<FederalTaxYear> from_json(std::string_view text);

  // The built-in 2026 record, read afresh from the compiled-in text on every call. The text is
  // part of the program, so a failure to read it ends the process.
  [[nodiscard]] static FederalTaxYear built_in();

  // A copy with every standard-deduction and aged-extra amount times the factor (not below 0),
  // rounded to the cent and saturating.
  [[nodiscard]] FederalTaxYear scale_deductions(double factor) const;

  // The ordinary and the gain schedule of a status; a missing status ends the process.
  [[nodiscard]] const Schedule& brackets_for(FilingStatus status) const;
  [[nodiscard]] const Schedule& ltcg_for(FilingStatus status) const;
};

// The amount of a status. Every table but the aged extra deduction holds all four statuses, so
// a missing one is a fault of the program's own data and ends the process.
[[nodiscard]] Cents by_filing(const StatusAmounts& table, FilingStatus status);
// The same lookup counting a missing status as 0 (the aged extra deduction).
[[nodiscard]] Cents by_filing_or_zero(const StatusAmounts& table, FilingStatus status);
// The schedule of a status in a per-status schedule table; a missing status ends the process.
[[nodiscard]] const Schedule& brackets_by_filing(const StatusSchedules& table, FilingStatus status);

}  // namespace fin_plan::tax

namespace fin_plan::tax::data {
// The compiled-in bytes of the built-in 2026 federal text.
[[nodiscard]] std::string_view federal_2026();
}  // namespace fin_plan::tax::data
