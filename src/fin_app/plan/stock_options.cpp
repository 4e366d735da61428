/*
 * Keeps the user's stock-option grants as one JSON text in the settings table and works out from
 * them what has vested, what can be exercised and what it is worth at the saved share price.
 * Saving or deleting a grant reads the whole list, changes it, writes it back and then answers
 * with a freshly computed summary. When a grant is an incentive option, the summary also reads the
 * household for a minimum-tax check. Adding to the plan turns the summary's future vesting years
 * into one-year income streams, recognised later by their label prefix alone.
 */
#include "fin_app/plan/stock_options.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/household/household.h"
#include "fin_core/money.h"
#include "fin_db/settings.h"
#include "fin_plan/filing_status.h"

namespace fin_app {

namespace {

constexpr std::string_view kGrantsKey = "option_grants";
// The label prefix is the only mark of a stream made here. If it changes, streams already saved
// under the old text are no longer replaced, and they start to count in the wage total.
constexpr std::string_view kOptionStreamPrefix = "Stock options: ";

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

using fin_core::money::saturating_add;

std::int32_t year_of(fin_core::Day day) {
  return static_cast<int>(day.year());
}

// A vesting count as the reply's signed count (the grant's shares are at most 100,000,000).
std::int64_t count(std::uint64_t shares) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(shares, kLargest));
}

// Wages of this year: wage streams running in it, the option streams this page added left out.
std::int64_t wages_of_year(const Household& household, std::int32_t year) {
  std::int64_t wages = 0;
  for (const StreamRow& stream : household.streams) {
    // A stream with no kind, or an empty one, counts as wages; only a different, non-empty kind is
    // left out.
    if (stream.kind && !stream.kind->empty() && *stream.kind != "wages") continue;
    if (stream.label.starts_with(kOptionStreamPrefix)) continue;
    // Both bounds are inclusive and a missing one is open, so a stream from 2025 to 2025 counts in
    // 2025 alone.
    if (stream.start_year && *stream.start_year > year) continue;
    if (stream.end_year && *stream.end_year < year) continue;
    wages = saturating_add(wages, stream.annual_cents);
  }
  return wages;
}

// Filing text that cannot be read as a status is treated as single, so the tax check still gives
// figures.
fin_plan::FilingStatus filing_status_of(const std::string& filing) {
  return fin_json::json_from_value<fin_plan::FilingStatus>(fin_json::Value(filing))
      .value_or(fin_plan::FilingStatus::single);
}

}  // namespace

std::int64_t spread_cents(const StoredGrant& grant, std::int64_t shares) {
  // Widened before subtracting so the difference cannot overflow. A price of 5000 and a strike of
  // 1200 give 3800 cents a share, so 100 shares give 380000.
  const __int128 per_share = static_cast<__int128>(grant.price_cents) - grant.grant.strike_cents;
  if (per_share <= 0 || shares <= 0) return 0;
  if (per_share > kLargest) return kLargest;  // keeps the product within 128 bits
  return fin_core::money::saturate(per_share * shares);
}

std::vector<VestYear> grant_vest_years(const StoredGrant& grant, fin_core::Day today) {
  const std::int32_t this_year = year_of(today);
  const auto by_year = fin_plan::options::vesting_by_year(grant.grant, this_year);
  if (!by_year) return {};
  const auto events = fin_plan::options::vesting_schedule(grant.grant);
  std::vector<VestYear> years;
  for (const auto& row : *by_year) {
    std::int64_t shares = count(row.shares);
    // The current year's total is rebuilt from single events, because the yearly row cannot tell
    // past vestings from coming ones. With 100 shares vesting in March and 100 in September, a
    // July day leaves 100.
    if (row.year == this_year) {
      shares = 0;
      if (events) {
        for (const auto& event : *events) {
          if (event.date > today && year_of(event.date) == this_year) {
            shares = saturating_add(shares, count(event.shares));
          }
        }
      }
    }
    if (shares <= 0) continue;
    years.push_back({row.year, shares, spread_cents(grant, shares)});
  }
  return years;
}

void drop_option_streams(std::vector<StreamRow>& streams) {
  std::erase_if(streams,
                [](const StreamRow& s) { return s.label.starts_with(kOptionStreamPrefix); });
}

std::expected<std::vector<StoredGrant>, std::string> App::option_grants() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, kGrantsKey));
  // No setting and an empty text both mean no grants. Unreadable text is an error instead, which
  // stops save and delete before they could overwrite it.
  if (!stored || stored->empty()) return std::vector<StoredGrant>{};
  auto grants = fin_json::json_from_text<std::vector<StoredGrant>>(*stored);
  if (!grants) {
    return std::unexpected(
        fmt::format("option grants are unreadable: {}", fin_json::json_error_text(grants.error())));
  }
  return std::move(*grants);
}

std::expected<void, std::string> App::store_option_grants(const std::vector<StoredGrant>& grants) {
  APP_TRY(fin_db::settings::set(db_, kGrantsKey, fin_json::json_to_text(grants)));
  return {};
}

std::expected<OptionsSummary, std::string> App::options_summary() const {
  // Read once, so every grant is measured against the same day.
  const fin_core::Day day = today();
  APP_ASSIGN_OR_RETURN(const auto grants, option_grants());
  OptionsSummary summary;
  bool any_iso = false;
  std::int64_t iso_spread = 0;
  for (std::size_t index = 0; index < grants.size(); ++index) {
    const StoredGrant& stored = grants[index];
    const OptionGrant& grant = stored.grant;
    APP_ASSIGN_OR_RETURN(const std::uint64_t vested_shares,
                         fin_plan::options::vested_by(grant, day));
    APP_ASSIGN_OR_RETURN(const auto events, fin_plan::options::vesting_schedule(grant));
    GrantSummary row;
    row.index = index;
    row.name = grant.name;
    row.kind = grant.kind;
    row.vested = count(vested_shares);
    row.unvested = grant.shares - row.vested;
    // Exercised shares may exceed the vested ones: 250 vested and 300 exercised give 0, not -50.
    row.exercisable = std::max<std::int64_t>(row.vested - grant.exercised, 0);
    row.exercisable_spread_cents = spread_cents(stored, row.exercisable);
    // Takes the first later event in list order, so it relies on the schedule running by date.
    const auto next = std::ranges::find_if(events, [&](const auto& e) { return e.date > day; });
    if (next != events.end()) {
      row.next_vest = fin_core::format_day(next->date);
      row.next_vest_shares = count(next->shares);
    }
    row.years = grant_vest_years(stored, day);
    if (grant.kind == OptionKind::iso) {
      // Tracked apart from the spread, so an incentive grant worth nothing today still gets the
      // tax check.
      any_iso = true;
      iso_spread = saturating_add(iso_spread, row.exercisable_spread_cents);
    }
    summary.grants.push_back(std::move(row));
  }
  // Without an incentive grant the household is never loaded, so a failure there cannot block the
  // summary.
  if (!any_iso) return summary;

  APP_ASSIGN_OR_RETURN(const Household household, load_household());
  AmtFigures amt;
  amt.wages_cents = wages_of_year(household, year_of(day));
  amt.filing = household.filing;
  const fin_plan::FilingStatus status = filing_status_of(household.filing);
  amt.free_spread_cents = fin_plan::options::iso_amt_room(status, amt.wages_cents);
  amt.iso_spread_cents = iso_spread;
  // Tested on the spread of all incentive grants together, since they share the one allowance.
  amt.amt_if_all_cents = fin_plan::options::iso_amt(status, amt.wages_cents, iso_spread);
  summary.amt = std::move(amt);
  return summary;
}

std::expected<OptionsSummary, std::string> App::save_option_grant(
    std::optional<std::uint64_t> index, const StoredGrant& grant) {
  APP_TRY(fin_plan::options::check_grant(grant.grant));
  // A negative price is no worth either.
  if (grant.price_cents < 0 || grant.price_cents > kMaxSharePriceCents) {
    return std::unexpected(std::string("Enter what a share is worth now."));
  }
  APP_ASSIGN_OR_RETURN(auto grants, option_grants());
  if (index) {
    if (*index >= grants.size()) return std::unexpected(std::string("That grant is gone."));
    grants[*index] = grant;
  } else {
    // The limit applies only to a new grant; a full list can still be edited in place.
    if (grants.size() >= kMaxOptionGrants) {
      return std::unexpected(fmt::format("You can keep up to {} grants.", kMaxOptionGrants));
    }
    grants.push_back(grant);
  }
  // Must come before the summary, which reads the list back from the settings.
  APP_TRY(store_option_grants(grants));
  return options_summary();
}

std::expected<OptionsSummary, std::string> App::delete_option_grant(std::uint64_t index) {
  APP_ASSIGN_OR_RETURN(auto grants, option_grants());
  if (index >= grants.size()) return std::unexpected(std::string("That grant is gone."));
  // Later grants move down one place, so indexes from an earlier summary no longer fit; the
  // returned one carries the new positions.
  grants.erase(grants.begin() + static_cast<std::ptrdiff_t>(index));
  APP_TRY(store_option_grants(grants));
  return options_summary();
}

std::expected<std::uint64_t, std::string> App::add_options_to_plan() {
  APP_ASSIGN_OR_RETURN(const OptionsSummary summary, options_summary());
  APP_ASSIGN_OR_RETURN(Household household, load_household());
  // Dropping the old streams first makes a repeated call replace them rather than add duplicates.
  drop_option_streams(household.streams);
  std::uint64_t added = 0;
  for (const GrantSummary& grant : summary.grants) {
    for (const VestYear& year : grant.years) {
      if (year.spread_cents <= 0) continue;
      StreamRow stream;
      stream.label = fmt::format("{}{} {}", kOptionStreamPrefix, grant.name, year.year);
      stream.person = 0;
      stream.annual_cents = year.spread_cents;
      stream.start_year = year.year;
      // Equal start and end years confine the spread to the year its shares vest.
      stream.end_year = year.year;
      // Only incentive streams are marked as other than wages.
      if (grant.kind == OptionKind::iso) stream.kind = "other";
      stream.growth_bp = 0;
      household.streams.push_back(std::move(stream));
      // Counts streams, not grants: one grant with three paying years adds 3.
      ++added;
    }
  }
  APP_TRY(write_household(household));
  return added;
}

}  // namespace fin_app
