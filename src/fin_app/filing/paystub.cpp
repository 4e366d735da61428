/*
 * Turns the text of a paystub or a Social Security statement into yearly amounts and writes them
 * into the saved household. Each document has a reading step that changes nothing and an applying
 * step that calls it, checks the request, loads the household, edits one entry and saves it.
 * Errors travel back as user-facing text, and the checks come before the first write, so a refused
 * request leaves the household as it was.
 */
#include "fin_app/filing/paystub.h"

#include <algorithm>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_app/household/household.h"
#include "fin_ingest/paystub.h"
#include "fin_ingest/ssa.h"

namespace fin_app {
namespace {

using fin_core::Cents;

// Multiplies in 128 bits and clamps the result to the range of Cents, so a misread, huge amount
// can't overflow.
Cents times(std::int64_t periods, Cents amount) {
  return fin_core::money::saturate(static_cast<__int128>(periods) * amount);
}

// A person is an index into the household's people. The type is unsigned, so the upper bound is
// the only one to check, and an empty household refuses every index.
std::expected<void, std::string> check_person(const Household& household, std::uint64_t person) {
  if (person >= household.people.size()) {
    return std::unexpected(std::string("Choose one of the people in your household."));
  }
  return {};
}

}  // namespace

std::expected<Paystub, std::string> App::read_paystub(std::string_view text) const {
  const auto facts = fin_ingest::paystub::read_paystub(text);
  if (!facts) return std::unexpected(std::string(facts.error().text()));
  // The frequency comes from the dates of the pay period. Zero periods per year means it couldn't
  // be told, and the yearly amounts below then come out as zero.
  const auto frequency = paystub::pay_frequency(facts->period_start, facts->period_end);
  Paystub stub;
  stub.employer = facts->employer;
  if (facts->pay_date) stub.pay_date = fin_core::format_day(*facts->pay_date);
  stub.frequency = frequency.frequency;
  stub.periods_per_year = frequency.periods_per_year;
  stub.gross_cents = facts->gross_cents;
  stub.net_cents = facts->net_cents;
  stub.federal_tax_cents = facts->federal_tax_cents;
  stub.state_tax_cents = facts->state_tax_cents;
  stub.social_security_cents = facts->social_security_cents;
  stub.medicare_cents = facts->medicare_cents;
  stub.retirement_cents = facts->retirement_cents;
  stub.benefits_cents = facts->benefits_cents;
  stub.annual_gross_cents = times(stub.periods_per_year, stub.gross_cents);
  stub.annual_retirement_cents = times(stub.periods_per_year, stub.retirement_cents);
  // Keeps the division away from a zero or negative gross; the rate then stays 0.
  if (stub.gross_cents >= 1) {
    const __int128 taxes = static_cast<__int128>(stub.federal_tax_cents) + stub.state_tax_cents;
    // Basis points, rounded toward zero: 60,000 federal and 20,000 state on a gross of 500,000
    // cents give 80,000 * 10,000 / 500,000 = 1,600, which is 16%.
    stub.income_tax_rate_bp = fin_core::money::saturate(taxes * 10'000 / stub.gross_cents);
  }
  return stub;
}

std::expected<StreamRow, std::string> App::apply_paystub(std::string_view text,
                                                         std::uint64_t person) {
  APP_ASSIGN_OR_RETURN(const Paystub stub, read_paystub(text));
  // Reading accepts a stub without a known frequency, but applying it would save a salary of zero,
  // so it is refused here.
  if (stub.periods_per_year == 0) {
    return std::unexpected(
        std::string("The pay period isn't on this stub, so I can't tell how often you're paid."));
  }
  APP_ASSIGN_OR_RETURN(Household household, load_household());
  APP_TRY(check_person(household, person));

  StreamRow stream;
  stream.label = stub.employer.empty() ? std::string("Salary") : stub.employer + " salary";
  stream.person = person;
  stream.annual_cents = stub.annual_gross_cents;
  stream.contribution_cents = stub.annual_retirement_cents;
  // Person and label together identify a salary. A later stub from the same employer replaces the
  // row instead of counting the income twice, while another employer adds a row.
  const auto same = std::find_if(
      household.streams.begin(), household.streams.end(),
      [&](const StreamRow& s) { return s.person == person && s.label == stream.label; });
  if (same != household.streams.end()) {
    *same = stream;
  } else {
    household.streams.push_back(stream);
  }
  APP_TRY(write_household(household));
  // Withholding is scaled to a year like the salary: 26 periods of 30,000 cents federal tax are
  // recorded as 780,000.
  APP_TRY(record_withholding(stream.label, person,
                             times(stub.periods_per_year, stub.federal_tax_cents),
                             times(stub.periods_per_year, stub.state_tax_cents)));
  return stream;
}

std::expected<SsaBenefits, std::string> App::read_ssa_statement(std::string_view text) const {
  const auto facts = fin_ingest::ssa::read_ssa_statement(text);
  if (!facts) return std::unexpected(std::string(facts.error().text()));
  return SsaBenefits{facts->monthly_at_62_cents, facts->monthly_at_full_cents,
                     facts->full_retirement_age, facts->monthly_at_70_cents};
}

// The claim is one of "62", "fra" and "70". It picks both the monthly amount and the words for the
// error, and any other text is refused before the household is loaded.
std::expected<Cents, std::string> App::apply_ssa_statement(std::string_view text,
                                                           std::uint64_t person,
                                                           std::string_view claim) {
  APP_ASSIGN_OR_RETURN(const SsaBenefits benefits, read_ssa_statement(text));
  std::optional<Cents> monthly;
  std::string_view label;
  if (claim == "62") {
    monthly = benefits.monthly_at_62_cents;
    label = "age 62";
  } else if (claim == "fra") {
    monthly = benefits.monthly_at_full_retirement_cents;
    label = "full retirement age";
  } else if (claim == "70") {
    monthly = benefits.monthly_at_70_cents;
    label = "age 70";
  } else {
    return std::unexpected(std::string("Choose age 62, full retirement age or age 70."));
  }
  // A missing amount is an error, whereas a stated amount of zero is accepted and saved.
  if (!monthly)
    return std::unexpected("This statement has no amount for " + std::string(label) + ".");
  APP_ASSIGN_OR_RETURN(Household household, load_household());
  APP_TRY(check_person(household, person));
  // The household holds yearly benefits: 200,000 cents a month become 2,400,000.
  const Cents yearly = times(12, *monthly);
  household.people[person].ss_annual_cents = yearly;
  APP_TRY(write_household(household));
  return yearly;
}

}  // namespace fin_app
