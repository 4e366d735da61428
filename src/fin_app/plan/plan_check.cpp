/*
 * Compares the active plan's household with the ledger, the balance sheet and the figures drawn
 * from the books, and returns the gaps found, the points that look good and a one-sentence
 * summary. App::plan_check runs the checks in a fixed order, and each appends to one of the two
 * lists or says nothing. The helpers in plan_check decide single questions, such as who still
 * lacks Social Security or how much mortgage was paid. Several checks stay quiet until a household
 * is saved, since the figures before that are examples. Sorting has to come before the summary,
 * which names the first three gaps.
 */
#include "fin_app/plan/plan_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_app/dates.h"
#include "fin_app/household/household.h"
#include "fin_app/plan/plan_link.h"
#include "fin_app/plan/refine.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace plan_check {
namespace {

using Weight = PlanGap::Weight;

// Compares the characters directly, so the result does not depend on the locale and a negative
// char is simply not a digit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Matches the word anywhere and in any ASCII case, so "FIRST MORTGAGE PMT" counts.
bool has_mortgage_word(std::string_view text) {
  return fin_core::text::ascii_lowercase(text).find("mortgage") != std::string::npos;
}

// |a - b| / b above a quarter, in floating point as the comparison is stated.
bool differs_by_more_than_a_quarter(std::int64_t a, std::int64_t b) {
  // Both values become doubles before the subtraction, so far-apart amounts cannot overflow. b is
  // the reference and must be positive, which the callers check first. With b = 100, a = 125 gives
  // exactly 0.25 and passes; a = 126 differs.
  const double diff = std::fabs(static_cast<double>(a) - static_cast<double>(b));
  return diff / static_cast<double>(b) > 0.25;
}

// Takes the page last so that it can default to Retirement; PlanGap::make wants it before the
// field.
void add(std::vector<PlanGap>& gaps, std::string_view key, std::string_view title,
         std::string_view detail, std::optional<std::string_view> field, Weight weight,
         std::string_view page = "Retirement") {
  gaps.push_back(PlanGap::make(key, title, detail, page, field, weight));
}

}  // namespace

// Reads only the first four characters, so "1950-03-01" gives 1950 and whatever follows is not
// checked. A sign uses up one of the four: "-045" gives -45. Text that is too short, or a
// non-digit among the four, gives nullopt rather than a partial year.
std::optional<std::int32_t> leading_year(std::string_view birth_date) {
  if (birth_date.size() < 4) return std::nullopt;
  const char first = birth_date[0];
  const bool signed_form = first == '+' || first == '-';
  std::int32_t year = 0;
  for (std::size_t i = signed_form ? 1 : 0; i < 4; ++i) {
    if (!is_digit(birth_date[i])) return std::nullopt;
    year = year * 10 + (birth_date[i] - '0');
  }
  return first == '-' ? -year : year;
}

// Keeps people whose retirement age is strictly above first_age: at 65, a retire_age of 65 is left
// out and 66 is kept. The pointers refer to elements of the caller's vector, so they hold only
// while it lives and is not reallocated.
std::vector<const PersonRow*> working_people(const std::vector<PersonRow>& people,
                                             std::int32_t first_age) {
  std::vector<const PersonRow*> working;
  for (const PersonRow& person : people)
    if (person.retire_age > first_age) working.push_back(&person);
  return working;
}

// Lists people with a zero benefit who turn 69 or less this year, counting by calendar year alone.
// In 2026 a birth year of 1957 is listed and 1956 is not. Someone whose birth year can't be read
// is skipped, so a missing date raises no gap.
std::vector<std::string> people_without_social_security(const std::vector<PersonRow>& people,
                                                        std::int32_t this_year) {
  std::vector<std::string> names;
  for (const PersonRow& person : people) {
    if (person.ss_annual_cents != 0) continue;
    const auto year = leading_year(person.birth_date);
    if (!year || static_cast<std::int64_t>(this_year) - *year >= 70) continue;
    const std::string_view name = fin_core::text::trim(person.name);
    // A blank name becomes "you", which still reads well in the sentence built from this list.
    names.emplace_back(name.empty() ? "you" : name);
  }
  return names;
}

// Puts the high gaps first and treats every other weight alike. The sort is stable, so within a
// weight the order in which the checks ran is kept, and with it which titles the summary names.
void sort_plan_check_items(std::vector<PlanGap>& gaps) {
  std::ranges::stable_sort(gaps, {},
                           [](const PlanGap& gap) { return gap.weight == "high" ? 0 : 1; });
}

// Returns views of the titles, not copies, so the gaps must stay unchanged while the result is in
// use.
std::vector<std::string_view> first_three_titles(const std::vector<PlanGap>& gaps) {
  std::vector<std::string_view> titles;
  for (std::size_t i = 0; i < gaps.size() && i < 3; ++i) titles.push_back(gaps[i].title);
  return titles;
}

// Expects gaps already sorted. With the two titles "Your pay" and "Social Security" it gives "Not
// yet: 2 things to look at. Start with your pay, social security."
std::string summary_sentence(const std::vector<PlanGap>& gaps) {
  if (gaps.empty())
    return "Your plan looks complete: everything Vantry checks is filled in and matches your "
           "books.";
  const std::string titles =
      fin_core::text::ascii_lowercase(fmt::format("{}", fmt::join(first_three_titles(gaps), ", ")));
  return fmt::format("Not yet: {} {} to look at. Start with {}.", gaps.size(),
                     gaps.size() == 1 ? "thing" : "things", titles);
}

// Adds up the outflows of the 365 days before today that look like mortgage payments, and returns
// them as a positive number of cents. A category must equal "mortgage" in any case, while a payee
// need only contain the word.
std::expected<std::int64_t, std::string> mortgage_paid_last_year(const App& app) {
  const fin_core::Day today = app.today();
  const fin_core::Day first{std::chrono::sys_days{today} - std::chrono::days{365}};
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(app.db()));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(app.db()));
  APP_ASSIGN_OR_RETURN(const auto txns, fin_db::ledger::txns_between(app.db(), first, today));
  const std::unordered_set<std::int64_t> netted(netted_list.begin(), netted_list.end());
  __int128 sum = 0;
  for (const fin_db::ledger::Txn& txn : txns) {
    // Money coming in is passed over, so a refund does not lower the total. Netted and hidden
    // transactions are left out too.
    if (txn.cents >= 0 || netted.contains(txn.id) || hidden.contains(txn.id)) continue;
    const bool mortgage =
        (txn.category && fin_core::text::ascii_lowercase(*txn.category) == "mortgage") ||
        has_mortgage_word(txn.payee);
    if (mortgage) sum += txn.cents;
  }
  // Saturates rather than wrapping on absurd books.
  const __int128 paid = -sum;
  return paid > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(paid);
}

}  // namespace plan_check

std::expected<PlanCheck, std::string> App::plan_check() const {
  using plan_check::add;
  // 1. The household of the active plan, then whether one is saved.
  APP_ASSIGN_OR_RETURN(const auto plan, active_plan());
  APP_ASSIGN_OR_RETURN(const Household h, plan_household(plan));
  APP_ASSIGN_OR_RETURN(const bool saved, household_is_saved());
  const fin_core::Day day = today();
  // gaps and good are references into check, so what the steps append, and the later sort, land
  // directly in the returned value.
  PlanCheck check;
  std::vector<PlanGap>& gaps = check.gaps;
  std::vector<std::string>& good = check.looks_good;

  // 2. Saved household.
  if (saved) {
    good.emplace_back("Your household is saved");
  } else {
    add(gaps, "household", "Your household",
        "The plan still uses example figures. Enter who's in your household, your income, "
        "savings and spending.",
        "People", PlanGap::Weight::High);
  }

  // 3. Pay.
  const bool pay = std::ranges::any_of(h.streams, [](const StreamRow& s) {
    // A stream with no kind, or an empty one, counts as wages; another kind is not pay, however
    // large.
    return s.annual_cents > 0 && (!s.kind || s.kind->empty() || *s.kind == "wages");
  });
  // With no known age this falls back to 0, so anyone with a retirement age above zero counts as
  // still working.
  const std::int32_t first_age = Household::primary_age(h, day).value_or(0);
  if (saved && !plan_check::working_people(h.people, first_age).empty() && !pay) {
    add(gaps, "income", "Your pay",
        "Someone in the plan hasn't retired yet, but there's no pay coming in. A paystub on the "
        "Documents page fills it in.",
        "Income", PlanGap::Weight::High);
  } else if (pay) {
    // Given even when no household is saved. With no pay and nobody working, neither list gets an
    // entry.
    good.emplace_back("Income");
  }

  // 4. Social Security, saved or not.
  const auto this_year = static_cast<std::int32_t>(day.year());
  if (const auto names = plan_check::people_without_social_security(h.people, this_year);
      !names.empty()) {
    // This gap names no field and replaces the default page with Documents, where the statement is
    // added.
    add(gaps, "social_security", "Social Security",
        fmt::format("No Social Security for {}. Your SSA statement (ssa.gov) on the Documents "
                    "page gives the real figure.",
                    fmt::join(names, " and ")),
        std::nullopt, PlanGap::Weight::High, "Documents");
  } else {
    // Also reached when everyone without a benefit was skipped for age or an unreadable birth
    // date.
    good.emplace_back("Social Security");
  }

  // 5. Savings in the plan (128 bits: four saturating-free cents counts).
  const __int128 wide_savings =
      static_cast<__int128>(h.cash_cents) + h.taxable_cents + h.traditional_cents + h.roth_cents;
  if (saved && wide_savings == 0)
    add(gaps, "savings", "What you've saved", "The plan has no savings or investments in it.",
        "Cash", PlanGap::Weight::High);

  // 6. Balance sheet.
  APP_ASSIGN_OR_RETURN(const BalanceSheet sheet, balance_sheet());
  __int128 wide_accounts = 0;
  // Property and "other" assets are not counted, so a house does not make the accounts look larger
  // than the plan's savings.
  for (const BalanceSheetLine& line : sheet.assets)
    if (line.kind != "other" && line.kind != "property") wide_accounts += line.cents;
  // Brings the 128-bit sums back into 64 bits by pinning them to the nearest limit instead of
  // wrapping.
  const auto clamp = [](__int128 v) {
    return static_cast<std::int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX));
  };
  const std::int64_t savings = clamp(wide_savings);
  const std::int64_t accounts = clamp(wide_accounts);
  // Both sides must be positive, which also keeps the division by accounts valid. Plan savings of
  // $130,000 against accounts of $100,000 differ by 0.30 and raise the gap.
  if (savings > 0 && accounts > 0 && saved) {
    if (plan_check::differs_by_more_than_a_quarter(savings, accounts)) {
      add(gaps, "savings_match", "Savings differ from your accounts",
          fmt::format("The plan counts {} saved; your accounts in Vantry hold {}.",
                      rounded_dollars_text(savings), rounded_dollars_text(accounts)),
          "Cash", PlanGap::Weight::Normal);
    } else {
      good.emplace_back("Savings match your accounts");
    }
  }

  // 7. Spending against the books.
  APP_ASSIGN_OR_RETURN(const PlanFromBooks books, plan_from_books());
  // The optional is tested before it is read, and a positive figure is needed because it is the
  // divisor. Fewer than three months of data gives no verdict either way.
  if (books.spending_cents && saved && *books.spending_cents > 0 && books.months_with_data >= 3) {
    if (plan_check::differs_by_more_than_a_quarter(h.spending_cents, *books.spending_cents)) {
      add(gaps, "spending_match", "Spending differs from your books",
          fmt::format("The plan spends {} a year; your last {} months of statements come to {} a "
                      "year.",
                      rounded_dollars_text(h.spending_cents), books.months_with_data,
                      rounded_dollars_text(*books.spending_cents)),
          "Spending per year", PlanGap::Weight::High);
    } else {
      good.emplace_back("Spending matches your books");
    }
  }

  // 8. Healthcare.
  if (h.health) {
    good.emplace_back("Healthcare costs");
  } else {
    add(gaps, "health", "Healthcare costs",
        "Premiums before 65, out-of-pocket costs and long-term care aren't in the plan.",
        "Include healthcare estimates", PlanGap::Weight::Normal);
  }

  // 9. Home and mortgage.
  if (!h.home) {
    // The debts are looked at first; the ledger is searched only when none of them mentions a
    // mortgage.
    bool mortgage = std::ranges::any_of(sheet.debts, [](const BalanceSheetLine& line) {
      return plan_check::has_mortgage_word(line.kind) || plan_check::has_mortgage_word(line.name);
    });
    if (!mortgage) {
      APP_ASSIGN_OR_RETURN(const std::int64_t paid, plan_check::mortgage_paid_last_year(*this));
      mortgage = paid > 0;
    }
    if (mortgage)
      add(gaps, "home", "Your home",
          "Your books show a mortgage, but the plan has no home: its value, the loan and when "
          "it's paid off.",
          "Home value", PlanGap::Weight::Normal);
  } else {
    APP_ASSIGN_OR_RETURN(const std::int64_t paid, plan_check::mortgage_paid_last_year(*this));
    if (saved && paid > 0 && h.home->mortgage_balance_cents > 0)
      add(gaps, "mortgage_twice", "Mortgage counted twice?",
          fmt::format("Your home's loan is in the plan, and your books show {} of mortgage "
                      "payments in the last year. If your spending figure includes them, take "
                      "them out so they aren't paid twice.",
                      rounded_dollars_text(paid)),
          "Spending per year", PlanGap::Weight::High);
    // Does not depend on a saved household or on the books. Either a replacement cost or a rent is
    // enough to settle it.
    if (h.home->sell_year && h.home->replacement_cost_cents == 0 && h.home->rent_after_cents == 0)
      add(gaps, "after_sale", "Where you live after selling",
          "The plan sells the home but has no next home or rent after it.", "Rent after selling",
          PlanGap::Weight::Normal);
  }

  // 10. Idle cash.
  if (saved && h.spending_cents > 0 &&
      static_cast<__int128>(h.cash_cents) > 2 * static_cast<__int128>(h.spending_cents))
    add(gaps, "idle_cash", "Cash with no job",
        fmt::format("The plan holds {} in cash, more than two years of spending. Cash often earns "
                    "less than prices rise; decide what it's for.",
                    rounded_dollars_text(h.cash_cents)),
        "Cash", PlanGap::Weight::Normal);

  // 11. Values the plan assumed.
  APP_ASSIGN_OR_RETURN(const RefinePlan refine, refine_plan());
  if (saved && refine.to_review > 0)
    add(gaps, "assumed", "Values Vantry assumed",
        fmt::format("{} {} filled in for you, such as the investment return. Keep or change each "
                    "one.",
                    refine.to_review, refine.to_review == 1 ? "value was" : "values were"),
        "Refine your plan", PlanGap::Weight::Normal);

  // 12 and 13.
  plan_check::sort_plan_check_items(gaps);
  check.summary = plan_check::summary_sentence(gaps);
  // Complete means that no gap of any weight was found; the looks_good list plays no part.
  check.complete = gaps.empty();
  return check;
}

}  // namespace fin_app
