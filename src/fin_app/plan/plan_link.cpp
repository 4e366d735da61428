/*
 * Turns a twelve-month window of recorded cash flow into yearly spending and business profit
 * figures, and writes either one into the saved household on request. App::plan_from_books does
 * the reading: it totals the rows, counts the months that hold data and scales the totals to a
 * year with the plan_link helpers. The two use_books methods run it afresh, turn away a missing
 * figure or an unsaved household, then load the household, change one amount and write it back.
 */
#include "fin_app/plan/plan_link.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/dates.h"
#include "fin_app/tax/est_payments.h"
#include "fin_app/household/household.h"
#include "fin_core/grain.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace plan_link {
namespace {

using fin_db::ledger::CashFlowPeriod;

// The stream the books' business profit goes into, when there is one to choose.
constexpr std::string_view kBusinessLabel = "Business";

__int128 spending_of(const std::vector<CashFlowPeriod>& rows) {
  __int128 sum = 0;
  for (const CashFlowPeriod& row : rows) sum += row.spending;
  return sum;
}

// Income is widened before the subtraction, so the difference is already taken in 128 bits. The
// result is negative when spending exceeds income.
__int128 profit_of(const std::vector<CashFlowPeriod>& rows) {
  __int128 sum = 0;
  for (const CashFlowPeriod& row : rows) sum += static_cast<__int128>(row.income) - row.spending;
  return sum;
}

// One calendar month later; a day the next month lacks becomes its last day.
fin_core::Day month_later(fin_core::Day day) {
  // Adding a month keeps the day number, so January 31 becomes February 31, which is not ok() and
  // is pulled back to the end of February. Every step lands in the very next calendar month, so
  // business_tax_payments never adds the same month twice.
  fin_core::Day next = day + std::chrono::months{1};
  if (!next.ok()) next = month_end(fin_core::Day{next.year(), next.month(), std::chrono::day{1}});
  return next;
}

}  // namespace

std::vector<fin_core::Cents> self_employed_amounts(const std::vector<StreamRow>& streams) {
  std::vector<fin_core::Cents> amounts;
  for (const StreamRow& stream : streams) {
    if (stream.self_employed) amounts.push_back(stream.annual_cents);
  }
  return amounts;
}

// Gives indexes rather than amounts so that a caller can write to the chosen stream. They hold
// only as long as the streams are not reordered or removed.
std::vector<std::size_t> self_employed_stream_positions(const std::vector<StreamRow>& streams) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].self_employed) positions.push_back(i);
  }
  return positions;
}

// Takes the sum so far and returns the new one, which lets a caller chain it month by month. A
// month without income tax rows leaves the sum as it was.
fin_core::Cents add_income_tax_totals(std::vector<fin_db::ledger::CategoryAmount> month_totals,
                                      fin_core::Cents running) {
  for (const auto& row : month_totals) {
    if (est_payments::is_tax_category(row.category)) {
      running = fin_core::money::saturating_add(running, row.cents);
    }
  }
  return running;
}

// Multiplying before dividing keeps the rounding loss small: 100 cents over 7 months gives 1200 /
// 7 = 171, while dividing first would give 14 * 12 = 168. months must not be zero.
fin_core::Cents yearly_from_months(__int128 total, std::int64_t months) {
  // Twelve months of 64-bit totals times 12 stay far inside 128 bits.
  return fin_core::money::saturate(total * 12 / months);
}

}  // namespace plan_link

std::expected<fin_core::Cents, std::string> App::business_tax_payments(
    fin_core::Day first, fin_core::Day last, fin_db::ledger::Lines lines) const {
  fin_core::Cents taxes = 0;
  for (fin_core::Day day = first; day <= last; day = plan_link::month_later(day)) {
    const auto month = fin_core::Period::start_of(fin_core::Grain::Month, day);
    APP_ASSIGN_OR_RETURN(auto totals,
                         fin_db::ledger::category_totals(db_, month, fin_db::ledger::Flow::MoneyOut,
                                                         fin_db::Side::Business, lines));
    taxes = plan_link::add_income_tax_totals(std::move(totals), taxes);
  }
  return taxes;
}

std::expected<PlanFromBooks, std::string> App::plan_from_books() const {
  const bool business = business_enabled();
  APP_ASSIGN_OR_RETURN(const Household household, load_household());
  const auto [first, last] = twelve_month_window(today());

  PlanFromBooks books;
  books.from = fin_core::format_day(first);
  books.to = fin_core::format_day(last);
  books.business = business;
  books.plan_spending_cents = household.spending_cents;
  if (const auto amounts = plan_link::self_employed_amounts(household.streams); !amounts.empty()) {
    fin_core::Cents sum = 0;
    for (const fin_core::Cents a : amounts) sum = fin_core::money::saturating_add(sum, a);
    books.plan_business_cents = sum;
  }

  // The figures go into the household's shared plan: a private line's spending stays out.
  APP_ASSIGN_OR_RETURN(const auto lines, shared_figure_lines());
  APP_ASSIGN_OR_RETURN(const auto rows,
                       cash_flow_by_period(first, last, "month", std::nullopt, lines));
  // This one count divides both yearly figures. With data in 6 months but business lines in only 2
  // of them, a business profit of 600000 cents becomes 600000 * 12 / 6 = 1200000.
  books.months_with_data =
      std::count_if(rows.begin(), rows.end(),
                    [](const fin_db::ledger::CashFlowPeriod& r) { return r.count > 0; });
  // Leaving here avoids a division by zero and keeps both figures unset, which the use_books
  // methods report as nothing imported.
  if (books.months_with_data == 0) return books;
  const std::int64_t months = books.months_with_data;

  if (!business) {
    books.spending_cents = plan_link::yearly_from_months(plan_link::spending_of(rows), months);
    return books;
  }
  APP_ASSIGN_OR_RETURN(const auto personal,
                       cash_flow_by_period(first, last, "month", "personal", lines));
  APP_ASSIGN_OR_RETURN(const auto own,
                       cash_flow_by_period(first, last, "month", "business", lines));
  // Income taxes paid from business accounts are no business cost: they count back in.
  APP_ASSIGN_OR_RETURN(const fin_core::Cents taxes, business_tax_payments(first, last, lines));
  books.spending_cents = plan_link::yearly_from_months(plan_link::spending_of(personal), months);
  // Income of 10000, spending of 4000 and 1000 of that being income tax give 1000 + 6000 = 7000
  // before scaling.
  books.business_profit_cents =
      plan_link::yearly_from_months(taxes + plan_link::profit_of(own), months);
  return books;
}

namespace {

// The books' figure written into the example would save the example, figures and all, as the
// user's own household.
std::expected<void, std::string> refuse_the_example(const App& app) {
  APP_ASSIGN_OR_RETURN(const bool saved, app.household_is_saved());
  if (!saved) {
    return std::unexpected(
        std::string("Save your household first: the plan still uses example figures."));
  }
  return {};
}

}  // namespace

std::expected<fin_core::Cents, std::string> App::use_books_spending() {
  APP_ASSIGN_OR_RETURN(const PlanFromBooks books, plan_from_books());
  if (!books.spending_cents) {
    return std::unexpected(std::string("Import a statement first, so there is spending to use."));
  }
  // A negative yearly figure is stored as 0, and the caller gets back the stored amount, not the
  // raw one.
  const fin_core::Cents amount = std::max<fin_core::Cents>(*books.spending_cents, 0);
  APP_TRY(refuse_the_example(*this));
  APP_ASSIGN_OR_RETURN(Household household, load_household());
  household.spending_cents = amount;
  APP_TRY(write_household(household));
  return amount;
}

std::expected<fin_core::Cents, std::string> App::use_books_business() {
  APP_ASSIGN_OR_RETURN(const PlanFromBooks books, plan_from_books());
  if (!books.business) {
    return std::unexpected(std::string("Turn on \"I have a business\" in Settings first."));
  }
  if (!books.business_profit_cents) {
    return std::unexpected(
        std::string("Import a statement first, so there is business profit to use."));
  }
  // A loss is written as zero income.
  const fin_core::Cents amount = std::max<fin_core::Cents>(*books.business_profit_cents, 0);
  APP_TRY(refuse_the_example(*this));
  APP_ASSIGN_OR_RETURN(Household household, load_household());

  const auto positions = plan_link::self_employed_stream_positions(household.streams);
  // Only self-employed streams are searched, and the first exact label match wins even when there
  // are several streams. Without a match, a lone stream is used whatever its label.
  const auto labelled = std::find_if(positions.begin(), positions.end(), [&](std::size_t i) {
    return household.streams[i].label == plan_link::kBusinessLabel;
  });
  if (labelled != positions.end()) {
    household.streams[*labelled].annual_cents = amount;
  } else if (positions.size() == 1) {
    household.streams[positions.front()].annual_cents = amount;
  } else if (positions.empty()) {
    StreamRow stream;
    stream.label = std::string(plan_link::kBusinessLabel);
    stream.annual_cents = amount;
    // With this flag and the label set, the next call finds this stream and updates it instead of
    // adding another.
    stream.self_employed = true;
    household.streams.push_back(std::move(stream));
  } else {
    // Returns before the write, so the saved household stays unchanged when, say, "Consulting" and
    // "Design" are both self-employed and neither is labelled "Business".
    return std::unexpected(std::string(
        "Your plan has more than one business income. Change the one this is in the plan."));
  }
  APP_TRY(write_household(household));
  return amount;
}

}  // namespace fin_app
