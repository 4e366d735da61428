/*
 * Sets the income tax estimated on the household's wages against the tax recorded as withheld. The
 * recorded list lives in one setting, and the estimate joins it to the year's wage rows by label
 * and person before asking the tax engine. Those two values are the only link, so a row that gets
 * a new label counts as missing until withholding is recorded under that label.
 */
#include "fin_app/tax/withholding.h"

#include <algorithm>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_app/tax/schedule_c.h"
#include "fin_db/settings.h"
#include "fin_plan/tax/tax_tools.h"

namespace fin_app {
namespace withholding {

std::vector<const StreamRow*> wage_streams_of_year(const std::vector<StreamRow>& streams,
                                                   std::int32_t year) {
  std::vector<const StreamRow*> rows;
  for (const StreamRow& s : streams) {
    // A row from 2026 to 2026 is left out even in 2026, while one from 2025 to 2026 counts; a row
    // with an open end is not affected.
    const bool one_year = s.start_year && s.end_year && *s.start_year == *s.end_year;
    if (s.annual_cents > 0 && schedule_c::is_active_in(s, year) && schedule_c::is_wage_stream(s) &&
        !one_year) {
      // The pointers lead into the caller's vector, which must outlive the result and must not be
      // resized meanwhile.
      rows.push_back(&s);
    }
  }
  return rows;
}

}  // namespace withholding

namespace {
constexpr std::string_view kWithholdingKey = "withholding";
}  // namespace

std::expected<std::vector<Withheld>, std::string> App::saved_withholding() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kWithholdingKey));
  // A setting that was never written is an empty list, whereas one that cannot be read is an
  // error.
  if (!stored) return std::vector<Withheld>{};
  auto list = fin_plan::tax::read_withheld_list(*stored);
  if (!list) return std::unexpected("saved withholding is unreadable: " + list.error().text());
  return std::move(*list);
}

std::expected<void, std::string> App::record_withholding(std::string_view label,
                                                         std::uint64_t person,
                                                         fin_core::Cents federal_cents,
                                                         fin_core::Cents state_cents) {
  // Reading first means that an unreadable list stops the call here, before its text could be
  // overwritten.
  APP_ASSIGN_OR_RETURN(auto list, saved_withholding());
  const auto same = std::find_if(list.begin(), list.end(), [&](const Withheld& w) {
    return w.person == person && w.label == label;
  });
  // A second record for the same job and person replaces the first; amounts are not added up.
  if (same != list.end()) {
    same->federal_cents = federal_cents;
    same->state_cents = state_cents;
  } else {
    list.push_back({std::string(label), person, federal_cents, state_cents});
  }
  APP_TRY(
      fin_db::settings::set(db_, kWithholdingKey, fin_plan::tax::serialize_withheld_list(list)));
  return {};
}

std::expected<WithholdingCheck, std::string> App::withholding_estimate(std::int32_t year) const {
  APP_ASSIGN_OR_RETURN(const Household household, load_household());
  APP_ASSIGN_OR_RETURN(const auto withheld, saved_withholding());

  WithholdingCheck check;
  // Sums are kept in 128 bits so that adding large amounts cannot overflow, and are clamped to the
  // range of Cents afterwards.
  __int128 wages = 0;
  __int128 federal = 0;
  __int128 state = 0;
  for (const StreamRow* row : withholding::wage_streams_of_year(household.streams, year)) {
    const __int128 taxable =
        static_cast<__int128>(row->annual_cents) - row->contribution_cents - row->hsa_cents;
    // The floor applies to each row: a job paying 100,000 with 200,000 contributed counts as 0 and
    // does not reduce the wages of another.
    wages += std::max<__int128>(taxable, 0);
    bool matched = false;
    for (const Withheld& w : withheld) {
      if (w.label != row->label || w.person != row->person) continue;
      matched = true;
      federal += w.federal_cents;
      state += w.state_cents;
    }
    if (!matched) check.missing.push_back(row->label);
  }
  check.taxable_wages_cents = fin_core::money::saturate(wages);
  check.federal.withheld_cents = fin_core::money::saturate(federal);
  check.state.withheld_cents = fin_core::money::saturate(state);

  const auto filing = schedule_c::filing_status_of(household.filing);
  if (!filing) return std::unexpected(std::string("Choose a filing status."));
  APP_ASSIGN_OR_RETURN(
      const auto estimate,
      fin_plan::tax::estimate_tax({check.taxable_wages_cents, *filing, household.state}));
  check.federal.estimated_cents = estimate.federal_cents;
  check.state.estimated_cents = estimate.state_cents;
  check.state_is_estimate = estimate.state_is_estimate;
  for (Gap* gap : {&check.federal, &check.state}) {
    // Negative when the withholding falls short of the estimate.
    gap->difference_cents = fin_core::money::saturate(static_cast<__int128>(gap->withheld_cents) -
                                                      gap->estimated_cents);
  }
  return check;
}

std::expected<WithholdingCheck, std::string> App::withholding_check() const {
  return withholding_estimate(static_cast<int>(today().year()));
}

}  // namespace fin_app
