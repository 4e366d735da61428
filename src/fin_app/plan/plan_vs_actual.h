#pragma once

// The settings of the plan-versus-actual comparison (setting "plan_vs_actual"): when it starts
// and the yearly inflation it assumes; none in either means the feature's own default. Also the
// comparison's reply, the plan path it reads and the steps that build them. The records' JSON
// forms are declared here; include this only where they are read or written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_plan {
struct ProjectionYear;
}
namespace fin_plan::montecarlo {
struct YearBand;
}

namespace fin_app {

struct PlanVsActualSettings {
  std::optional<std::string> start;  // "%Y-%m-%d" as the saving command received it
  std::optional<double> inflation;   // a fraction: 0.03 is 3 %; not finite is written null

  bool operator==(const PlanVsActualSettings&) const = default;
};

// Both keys are written, null when none; {} and [] read as none and none.
inline auto json_record(fin_json::Tag<PlanVsActualSettings>) {
  using namespace fin_json::fields;
  return fin_json::record<PlanVsActualSettings>(
      "PlanVsActualSettings", optional("start", &PlanVsActualSettings::start),
      optional("inflation", &PlanVsActualSettings::inflation));
}

// --- The comparison ----------------------------------------------------------------------------

struct JournalEntry;

struct ActualMonth {
  std::string month;
  std::string end;
  fin_core::Cents actual_cents = 0;
  fin_core::Cents net_worth_cents = 0;
  fin_core::Cents plan_cents = 0;
  fin_core::Cents low_cents = 0;
  fin_core::Cents high_cents = 0;

  bool operator==(const ActualMonth&) const = default;
};

struct PlanPathPoint {
  std::string date;
  std::int32_t age = 0;
  fin_core::Cents plan_cents = 0;
  fin_core::Cents low_cents = 0;
  fin_core::Cents high_cents = 0;

  bool operator==(const PlanPathPoint&) const = default;
};

struct CheckIn {
  std::string date;  // as the journal holds it
  std::string note;
  fin_core::Cents savings_cents = 0;
  fin_core::Cents plan_cents = 0;

  bool operator==(const CheckIn&) const = default;
};

struct PlanVsActual {
  bool example = false;
  std::string start;
  std::string default_start;
  std::string start_source;  // "tracking", "today", "statements" or "chosen"
  double inflation = 0.0;
  double default_inflation = 0.0;
  fin_core::Cents start_savings_cents = 0;
  std::vector<ActualMonth> months;
  std::vector<PlanPathPoint> ahead_path;
  fin_core::Cents ahead_cents = 0;
  double ahead_share = 0.0;
  std::string status;
  bool within_range = true;
  std::vector<CheckIn> check_ins;

  bool operator==(const PlanVsActual&) const = default;
};

inline constexpr double kDefaultInflation = 0.025;

// The plan, low and high values at one date.
struct PathValues {
  fin_core::Cents plan = 0;
  fin_core::Cents low = 0;
  fin_core::Cents high = 0;
};

// The plan's yearly savings from a start date, in today's money, read at any date: linear
// inside a year, the last year held past the end, all grown by inflation from the start.
class PlanPath {
 public:
  PlanPath(fin_core::Day start, fin_core::Cents start_savings, double inflation,
           std::vector<fin_core::Cents> plan, std::vector<fin_core::Cents> low,
           std::vector<fin_core::Cents> high, std::vector<std::int32_t> ages);

  [[nodiscard]] PathValues value_at(fin_core::Day day) const;
  // Whole days over 365.25; a date before the start counts as the start.
  [[nodiscard]] double years_since_start(fin_core::Day day) const;

  [[nodiscard]] fin_core::Day start() const { return start_; }
  [[nodiscard]] const std::vector<std::int32_t>& ages() const { return ages_; }

 private:
  [[nodiscard]] fin_core::Cents read(const std::vector<fin_core::Cents>& list, double t,
                                     double factor) const;

  fin_core::Day start_;
  fin_core::Cents start_savings_ = 0;
  double inflation_ = 0.0;
  std::vector<fin_core::Cents> plan_;
  std::vector<fin_core::Cents> low_;
  std::vector<fin_core::Cents> high_;
  std::vector<std::int32_t> ages_;
};

// The standing of the latest actual figure against the plan at its date.
struct Standing {
  fin_core::Cents ahead_cents = 0;
  double ahead_share = 0.0;
  std::string status;
  bool within_range = true;

  bool operator==(const Standing&) const = default;
};

// "on track" within 2% of the plan's magnitude (always with a plan of 0), else ahead or behind.
[[nodiscard]] Standing standing_of(fin_core::Cents actual, fin_core::Cents plan,
                                   fin_core::Cents low, fin_core::Cents high);

// The steps that build the path from a plan run.
[[nodiscard]] std::vector<fin_core::Cents> plan_line_amounts(
    std::span<const fin_plan::ProjectionYear> years);
[[nodiscard]] std::vector<std::int32_t> plan_line_ages(
    std::span<const fin_plan::ProjectionYear> years);
[[nodiscard]] std::vector<fin_core::Cents> low_band_amounts(
    std::span<const fin_plan::montecarlo::YearBand> bands);
[[nodiscard]] std::vector<fin_core::Cents> high_band_amounts(
    std::span<const fin_plan::montecarlo::YearBand> bands);
// The journal's entries from the start on, in journal order; an unreadable date is left out.
[[nodiscard]] std::vector<CheckIn> check_ins_from_journal(std::vector<JournalEntry> journal,
                                                          fin_core::Day start,
                                                          const PlanPath& path);

inline auto json_record(fin_json::Tag<ActualMonth>) {
  using namespace fin_json::fields;
  using M = ActualMonth;
  return fin_json::record<M>(
      "ActualMonth", required("month", &M::month), required("end", &M::end),
      required("actualCents", &M::actual_cents), required("netWorthCents", &M::net_worth_cents),
      required("planCents", &M::plan_cents), required("lowCents", &M::low_cents),
      required("highCents", &M::high_cents));
}

inline auto json_record(fin_json::Tag<PlanPathPoint>) {
  using namespace fin_json::fields;
  using P = PlanPathPoint;
  return fin_json::record<P>("PlanPathPoint", required("date", &P::date), required("age", &P::age),
                             required("planCents", &P::plan_cents),
                             required("lowCents", &P::low_cents),
                             required("highCents", &P::high_cents));
}

inline auto json_record(fin_json::Tag<CheckIn>) {
  using namespace fin_json::fields;
  using C = CheckIn;
  return fin_json::record<C>("CheckIn", required("date", &C::date), required("note", &C::note),
                             required("savingsCents", &C::savings_cents),
                             required("planCents", &C::plan_cents));
}

inline auto json_record(fin_json::Tag<PlanVsActual>) {
  using namespace fin_json::fields;
  using P = PlanVsActual;
  return fin_json::record<P>(
      "PlanVsActual", required("example", &P::example), required("start", &P::start),
      required("defaultStart", &P::default_start), required("startSource", &P::start_source),
      required("inflation", &P::inflation), required("defaultInflation", &P::default_inflation),
      required("startSavingsCents", &P::start_savings_cents), required("months", &P::months),
      required("aheadPath", &P::ahead_path), required("aheadCents", &P::ahead_cents),
      required("aheadShare", &P::ahead_share), required("status", &P::status),
      required("withinRange", &P::within_range), required("checkIns", &P::check_ins));
}

}  // namespace fin_app
