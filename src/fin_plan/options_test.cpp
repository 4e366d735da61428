/*
 * Exercises the stock-option functions with literal inputs: the grant checks and their messages,
 * the vesting schedule with its two summaries, and the minimum-tax room. The grants start from one
 * builder that varies shares, cliff, term and date, and the check cases then change single fields
 * of a valid grant. Schedule cases are compared as whole event lists, so an extra or misplaced
 * event fails too. For ordinary incomes the tax test holds no expected room; it feeds the room
 * back into the tax function and looks at both sides of the boundary.
 */
#include "fin_plan/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace fin_plan::options {
namespace {

using fin_core::Day;
using Events = std::vector<VestEvent>;

// The text must parse as a real date, because the result is dereferenced without a check.
Day day(const char* text) {
  return *fin_core::parse_day(text);
}

OptionGrant grant(std::int64_t shares, std::uint32_t cliff, std::uint32_t months,
                  const char* date = "2025-01-15") {
  // The values fill OptionGrant by position, so reordering its fields means reordering these. The
  // strike is 1,000 cents, or $10.00 a share, and nothing is exercised yet.
  return {"Acme 2025 ISO", OptionKind::iso, shares, 1'000, date, cliff, months, 0};
}

TEST(Options, GrantChecksInOrder) {
  // Each call changes its own fresh copy of a valid grant, so no case sees what another one did.
  const auto with = [](auto change) {
    OptionGrant g = grant(1'000, 12, 48);
    change(g);
    return check_grant(g);
  };
  EXPECT_EQ(*with([](OptionGrant&) {}), day("2025-01-15"));
  // Upper limits are inclusive: 100,000,000 shares, a strike of 100,000,000 cents ($1,000,000), a
  // cliff as long as the 120-month term, and every share exercised.
  EXPECT_TRUE(with([](OptionGrant& g) {
    g.shares = 100'000'000;
    g.strike_cents = 100'000'000;
    g.vest_months = 120;
    g.cliff_months = 120;
    g.exercised = g.shares;
  }));

  const char* name = "Give the grant a name, such as \"Acme 2025 ISO\".";
  const char* shares = "Enter how many shares the grant has.";
  const char* strike = "Enter the strike (exercise) price per share.";
  const char* vesting = "Vesting must run 1 to 120 months, with the cliff no longer than that.";
  const char* exercised = "Exercised shares can't be more than the grant.";
  const char* date = "Enter the grant date as YYYY-MM-DD.";
  // Lambdas without captures convert to the plain function pointer, which lets all rows share one
  // type. A name made only of blanks, the wide space U+3000 included, counts as missing. The row
  // with a zero term zeroes the cliff as well, so the cliff is not longer than the term and only
  // the one-month minimum can reject it.
  const struct {
    void (*change)(OptionGrant&);
    const char* error;
  } cases[] = {
      {[](OptionGrant& g) { g.name = " \t\u3000"; }, name},
      // Every check fails: the first one wins.
      {[](OptionGrant& g) { g = {"", OptionKind::nso, 0, -1, "x", 5, 0, 9}; }, name},
      {[](OptionGrant& g) { g.shares = 0; }, shares},
      {[](OptionGrant& g) { g.shares = 100'000'001; }, shares},
      {[](OptionGrant& g) { g.shares = 0, g.strike_cents = -1; }, shares},
      {[](OptionGrant& g) { g.strike_cents = -1; }, strike},
      {[](OptionGrant& g) { g.strike_cents = 100'000'001; }, strike},
      {[](OptionGrant& g) { g.vest_months = 0, g.cliff_months = 0; }, vesting},
      {[](OptionGrant& g) { g.vest_months = 121; }, vesting},
      {[](OptionGrant& g) { g.cliff_months = 49; }, vesting},
      {[](OptionGrant& g) { g.exercised = 1'001; }, exercised},
      {[](OptionGrant& g) { g.exercised = -1; }, exercised},
      {[](OptionGrant& g) { g.grant_date = "2025-02-30"; }, date},
      {[](OptionGrant& g) { g.grant_date = "01/15/2025"; }, date},
      {[](OptionGrant& g) { g.grant_date = ""; }, date},
  };
  for (const auto& c : cases) {
    const auto got = with(c.change);
    // The assertion leaves the test when a grant passes unexpectedly; reading error() from a
    // result that holds a value would be undefined.
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  // The other functions give the check's message.
  OptionGrant bad = grant(0, 0, 4);
  // Only the share count is wrong here: no cliff and a four-month term are both allowed.
  EXPECT_EQ(vesting_schedule(bad).error(), shares);
  EXPECT_EQ(vesting_by_year(bad, 2025).error(), shares);
  EXPECT_EQ(vested_by(bad, day("2030-01-01")).error(), shares);
}

TEST(Options, VestingSchedule) {
  // A 12-month cliff carries a year's shares, then 100 a month.
  const auto four_years = vesting_schedule(grant(4'800, 12, 48));
  ASSERT_TRUE(four_years);
  // Months 12 to 48, both included, make 37 events.
  ASSERT_EQ(four_years->size(), 37u);
  EXPECT_EQ(four_years->front(), (VestEvent{day("2026-01-15"), 1'200}));
  EXPECT_EQ((*four_years)[1], (VestEvent{day("2026-02-15"), 100}));
  EXPECT_EQ(four_years->back(), (VestEvent{day("2029-01-15"), 100}));

  // Uneven splits fit running totals rounded down: 10 shares over 4 months reach 2, 5, 7 and 10,
  // so the months add 2, 3, 2 and 3. In the same way 2 shares over 5 months reach 0, 0, 1, 1 and
  // 2. Dates count from the grant day, not the previous event, which is why 31 March follows 28
  // February.
  const struct {
    OptionGrant grant;
    Events events;
  } cases[] = {
      // No cliff starts at month 1; a 31 January grant vests on each month's last day.
      {grant(10, 0, 4, "2025-01-31"),
       {{day("2025-02-28"), 2},
        {day("2025-03-31"), 3},
        {day("2025-04-30"), 2},
        {day("2025-05-31"), 3}}},
      {grant(1, 0, 1, "2024-01-31"), {{day("2024-02-29"), 1}}},
      // Months that add nothing emit nothing.
      {grant(2, 0, 5), {{day("2025-04-15"), 1}, {day("2025-06-15"), 1}}},
      // The cliff is the whole term.
      {grant(7, 3, 3), {{day("2025-04-15"), 7}}},
      // Past the calendar's end the grant day stands in.
      {grant(5, 0, 1, "32767-12-10"), {{day("32767-12-10"), 5}}},
  };
  for (const auto& c : cases) {
    const auto got = vesting_schedule(c.grant);
    ASSERT_TRUE(got) << c.grant.grant_date;
    EXPECT_EQ(*got, c.events) << c.grant.grant_date;
  }

  // The largest grant over the longest term: every month vests, and the months add up.
  const auto largest = vesting_schedule(grant(100'000'000, 0, 120));
  ASSERT_EQ(largest->size(), 120u);
  std::uint64_t sum = 0;
  for (const VestEvent& e : *largest) sum += e.shares;
  EXPECT_EQ(sum, 100'000'000u);
  // 100,000,000 / 120 is 833,333.33, so the first month drops a fraction; the sum above shows that
  // the later months make up for it.
  EXPECT_EQ(largest->front().shares, 833'333u);
}

TEST(Options, VestingByYearAndVestedBy) {
  const OptionGrant g = grant(4'800, 12, 48);
  // 2026 holds the cliff's 1,200 and eleven months of 100 from February to December; 2029 has only
  // January left.
  EXPECT_EQ(*vesting_by_year(g, 2026),
            (std::vector<YearVesting>{{2026, 2'300}, {2027, 1'200}, {2028, 1'200}, {2029, 100}}));
  // Years before first_year are left out, not folded into the first row. When nothing remains, the
  // result is an empty list and not an error.
  EXPECT_EQ(*vesting_by_year(g, 2028), (std::vector<YearVesting>{{2028, 1'200}, {2029, 100}}));
  EXPECT_TRUE(vesting_by_year(g, 2030)->empty());

  // The cliff date itself counts, the day before does not. By 20 March 2026 the cliff and two more
  // months have vested: 1,200 + 100 + 100. After the term the total stays at the full grant.
  EXPECT_EQ(*vested_by(g, day("2026-01-14")), 0u);
  EXPECT_EQ(*vested_by(g, day("2026-01-15")), 1'200u);
  EXPECT_EQ(*vested_by(g, day("2026-03-20")), 1'400u);
  EXPECT_EQ(*vested_by(g, day("2040-01-01")), 4'800u);
}

TEST(Options, IsoAmtRoom) {
  // A very high income's regular tax stays above the minimum tax even with the largest spread.
  EXPECT_EQ(iso_amt_room(FilingStatus::single, 100'000'000'000), 1'000'000'000);

  for (const FilingStatus status : {FilingStatus::single, FilingStatus::married_joint}) {
    for (const Cents income : {Cents{0}, Cents{10'000'000}, Cents{25'000'000}, Cents{60'000'000}}) {
      const Cents room = iso_amt_room(status, income);
      EXPECT_GT(room, 0) << income;
      EXPECT_EQ(room % 10'000, 0) << income;
      // The room is the boundary rounded down to whole hundreds of dollars.
      EXPECT_EQ(iso_amt(status, income, room), 0) << income;
      // The true boundary lies less than $100 above the room, so a spread $200 higher is clearly
      // past it.
      EXPECT_GT(iso_amt(status, income, room + 20'000), 0) << income;
    }
  }
  EXPECT_EQ(iso_amt(FilingStatus::single, 10'000'000, -5'000'000),
            iso_amt(FilingStatus::single, 10'000'000, 0));
  EXPECT_GT(iso_amt(FilingStatus::single, 10'000'000, 50'000'000), 0);
}

}  // namespace
}  // namespace fin_plan::options
