/*
 * Reads a federal tax year from JSON, supplies the built-in one and answers lookups by filing
 * status. The two json_record functions tie JSON names to members, and from_json and built_in both
 * read through them. Most lookups go through one helper that ends the process on a missing status;
 * by_filing_or_zero is the exception.
 */
#include "fin_plan/tax/federal_data.h"

#include <algorithm>

#include <fmt/format.h>

#include "fin_core/fatal.h"
#include "fin_json/record.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::tax {

// The order of the fields is also their order in the array form, so moving one changes how arrays
// are read.
inline auto json_record(fin_json::Tag<Fica>) {
  using namespace fin_json::fields;
  return fin_json::record<Fica>(
      "Fica", required("ss_wage_base", &Fica::ss_wage_base), required("ss_rate", &Fica::ss_rate),
      required("medicare_rate", &Fica::medicare_rate),
      required("addl_medicare_rate", &Fica::addl_medicare_rate),
      required("addl_medicare_threshold", &Fica::addl_medicare_threshold));
}

inline auto json_record(fin_json::Tag<FederalTaxYear>) {
  using namespace fin_json::fields;
  // The aged extra deduction may be left out of the object (an empty table), but the array form
  // holds all seven values.
  return fin_json::record<FederalTaxYear>(
      "FederalTaxYear", required("year", &FederalTaxYear::year),
      required("source", &FederalTaxYear::source),
      required("standard_deduction", &FederalTaxYear::standard_deduction),
      defaulted_held("aged_extra_deduction", &FederalTaxYear::aged_extra_deduction),
      required("brackets", &FederalTaxYear::brackets), required("ltcg", &FederalTaxYear::ltcg),
      required("fica", &FederalTaxYear::fica));
}

namespace {

// Returns a reference into the table, so the result lasts only as long as the table's entry.
template <class Table>
const auto& at_status(const Table& table, FilingStatus status) {
  const auto found = table.find(status);
  if (found == table.end()) fin_core::fatal("no entry found for key");
  return found->second;
}

}  // namespace

fin_json::Result<FederalTaxYear> FederalTaxYear::from_json(std::string_view text) {
  return fin_json::json_from_text<FederalTaxYear>(text);
}

FederalTaxYear FederalTaxYear::built_in() {
  auto year = from_json(data::federal_2026());
  if (!year) {
    fin_core::fatal(fmt::format("bundled 2026 data: {}", fin_json::json_error_text(year.error())));
  }
  return *std::move(year);
}

FederalTaxYear FederalTaxYear::scale_deductions(double factor) const {
  FederalTaxYear scaled = *this;
  // The argument order matters: for a factor that is not a number the comparison is false and max
  // returns its first argument, 0.0.
  const double by = std::max(0.0, factor);
  // Only these two tables are scaled; brackets, gain schedules and the fica figures keep their
  // values.
  for (StatusAmounts* table : {&scaled.standard_deduction, &scaled.aged_extra_deduction}) {
    for (auto& [status, amount] : *table) amount = round_cents(static_cast<double>(amount) * by);
  }
  return scaled;
}

const Schedule& FederalTaxYear::brackets_for(FilingStatus status) const {
  return at_status(brackets, status);
}

const Schedule& FederalTaxYear::ltcg_for(FilingStatus status) const {
  return at_status(ltcg, status);
}

Cents by_filing(const StatusAmounts& table, FilingStatus status) {
  return at_status(table, status);
}

Cents by_filing_or_zero(const StatusAmounts& table, FilingStatus status) {
  const auto found = table.find(status);
  return found == table.end() ? 0 : found->second;
}

const Schedule& brackets_by_filing(const StatusSchedules& table, FilingStatus status) {
  return at_status(table, status);
}

}  // namespace fin_plan::tax
