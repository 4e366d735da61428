/*
 * Turns a gathered PeriodData into spreadsheet bytes and puts them on disk. save_workbook drives
 * it: household_workbook runs the scenario plans and passes those that succeed to workbook_sheets,
 * which calls one builder per sheet, and write_replacing stores the bytes that xlsx::write_xlsx
 * returns. The builders share no mutable state, but each appends rows from the top down and
 * derives formula ranges from fixed positions, so a row added above the data or a column added
 * before an amount means changing those numbers too. header_row and sum_formula count rows from 0,
 * while the formula texts written out here count from 1. Amounts are signed cents, with spending
 * and debts usually negative, and are added through plus and negated.
 */
#include "fin_app/backup/workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "fin_core/text.h"

namespace fin_app::workbook {
namespace {

using xlsx::Cell;
using xlsx::Sheet;
using Row = std::vector<Cell>;

// Sums of the books saturate rather than wrap: a workbook of absurd amounts still opens.
fin_core::Cents plus(fin_core::Cents a, fin_core::Cents b) {
  // The builtin reports overflow instead of wrapping, which plain signed addition can't do without
  // undefined behavior.
  fin_core::Cents out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which end was passed: INT64_MAX plus 1 gives INT64_MAX, INT64_MIN plus -1 gives INT64_MIN.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow; it becomes
// INT64_MAX, one short of its true size.
fin_core::Cents negated(fin_core::Cents a) { return a == INT64_MIN ? INT64_MAX : -a; }

// An owner index past the end of the choices reads as "Joint", so with no choices at all every
// line and account gets that label. The result is a reference, either into `data` or to the static
// string, so `data` must outlive its use.
const std::string& owner_label(const PeriodData& data, std::size_t owner) {
  static const std::string kJoint = "Joint";
  return owner < data.owner_choices.size() ? data.owner_choices[owner].label : kJoint;
}

// At least 1, even with no owner choices, because callers size their tables with it and clamp an
// owner index to owners - 1, which would wrap around at zero.
std::size_t owner_count(const PeriodData& data) {
  return std::max<std::size_t>(data.owner_choices.size(), 1);
}

// The switch has no default, so a compiler that checks enum switches can point out a LineKind
// added without a label here.
std::string kind_label(LineKind kind) {
  switch (kind) {
    case LineKind::Income:
      return "Income";
    case LineKind::Spending:
      return "Spending";
    case LineKind::Transfer:
      return "Transfer";
    case LineKind::Matched:
      return "Matched";
  }
  // Reached only by a value outside the cases above; the function still has to return a string.
  return "Income";
}

// Only the exact text "business" counts as business; an empty or unknown side, or one in other
// letter case, reads as "Personal".
std::string side_label(std::string_view side) {
  return side == "business" ? "Business" : "Personal";
}

// Makes stored keys readable as labels: "a_b" becomes "a b". The text is taken by value, so the
// caller's string keeps its underscores.
std::string underscores_as_spaces(std::string text) {
  std::ranges::replace(text, '_', ' ');
  return text;
}

// The 1-based number a spreadsheet shows for the row about to be appended.
std::size_t next_row_number(const std::vector<Row>& rows) { return rows.size() + 1; }

// The two sides of net worth, kept apart because the summary shows each on a row of its own.
struct Held {
  fin_core::Cents held = 0;
  fin_core::Cents owed = 0;  // zero or positive
};

// Splits accounts by the sign of their balance rather than by their kind, so an overdrawn checking
// account counts as owed. Balances of 50000 and -20000 give held 50000 and owed 20000; a zero
// balance adds to neither.
Held held_and_owed(const PeriodData& data) {
  Held out;
  for (const AccountRow& account : data.accounts) {
    if (account.balance > 0) out.held = plus(out.held, account.balance);
    if (account.balance < 0) out.owed = plus(out.owed, negated(account.balance));
  }
  return out;
}

// Keeps each line's own sign, so spending normally comes out negative and the summary gets its net
// by adding the two sums, not by subtracting. Transfers and matched lines enter neither sum.
fin_core::Cents sum_of_kind(const PeriodData& data, LineKind kind) {
  fin_core::Cents out = 0;
  for (const PeriodLine& line : data.lines) {
    if (line.kind == kind) out = plus(out, line.cents);
  }
  return out;
}

// `first` may be null when no plan ran; the retirement block is then left out and the rest of the
// sheet is unchanged. The header sits at index 3 here, not 2 as on the other sheets, because an
// empty row follows the note.
Sheet summary_sheet(const PeriodData& data, const PlanRun* first) {
  Sheet sheet{.header_row = 3, .name = "Summary", .rows = {}, .widths = {34, 18}};
  auto& rows = sheet.rows;
  const Held held = held_and_owed(data);
  const fin_core::Cents income = sum_of_kind(data, LineKind::Income);
  const fin_core::Cents spending = sum_of_kind(data, LineKind::Spending);
  rows.push_back({Cell::of_title("Vantry household workbook")});
  rows.push_back({Cell::of_note(period_note(data))});
  rows.push_back({});
  rows.push_back({Cell::of_text("What"), Cell::of_text("Amount")});
  // held.owed is positive, so it is negated before adding: held 50000 and owed 20000 give 30000.
  // The "What you owe" row below shows the same debt as -20000, so the two rows under net worth
  // add up to it.
  rows.push_back({Cell::of_text("Net worth"), Cell::of_money(plus(held.held, negated(held.owed)))});
  rows.push_back({Cell::of_text("What you hold"), Cell::of_money(held.held)});
  rows.push_back({Cell::of_text("What you owe"), Cell::of_money(negated(held.owed))});
  rows.push_back({Cell::of_text("Income in this period"), Cell::of_money(income)});
  rows.push_back({Cell::of_text("Spending in this period"), Cell::of_money(spending)});
  rows.push_back({Cell::of_text("Net in this period"), Cell::of_money(plus(income, spending))});
  if (first != nullptr) {
    rows.push_back({});
    rows.push_back({Cell::of_heading("Retirement plan")});
    rows.push_back(
        {Cell::of_text("Chance the money lasts"), Cell::of_percent(first->result.success_rate)});
    rows.push_back(
        {Cell::of_text("Median left at the end"), Cell::of_money(first->result.p50_cents)});
    // The row appears only when the result carries such a year; the Scenarios sheet writes "Never"
    // in that case, since there the other columns still need the row.
    if (first->result.depleted_year) {
      rows.push_back({Cell::of_text("Typical year the money runs out"),
                      Cell::of_number(*first->result.depleted_year)});
    }
  }
  rows.push_back({});
  rows.push_back({Cell::of_heading("Sheets in this workbook")});
  // This list is kept by hand and the names must match the `.name` each builder sets. Renaming or
  // adding a sheet means editing it here as well; the "Plan" entry also stands for the Projection
  // sheet.
  static constexpr std::pair<std::string_view, std::string_view> kSheets[] = {
      {"Accounts", "Every account with its owner and balance."},
      {"Transactions", "Every line in the period; split lines show one row per part."},
      {"By category", "Income and spending by category, split by owner."},
      {"Mine Yours Ours", "Each person's and the joint share of income, spending and net worth."},
      {"Budgets", "Monthly budgets against this month's spending."},
      {"Plan", "The retirement plan's inputs and its year-by-year projection."},
      {"Scenarios", "The current plan beside each saved scenario."},
  };
  for (const auto& [name, description] : kSheets) {
    rows.push_back({Cell::of_text(std::string(name)), Cell::of_note(std::string(description))});
  }
  return sheet;
}

// The Side column exists only when the period has business books, so the balance column moves. Its
// index is taken from the header instead of being fixed: 4 without Side, 5 with it.
Sheet accounts_sheet(const PeriodData& data) {
  Sheet sheet{.header_row = 2, .name = "Accounts", .rows = {}, .widths = {}, .autofilter = true};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Accounts")});
  rows.push_back({Cell::of_note(
      fmt::format("Balances as of {}. Money owed shows as a negative balance.",
                  fin_core::format_day(data.today)))});
  Row header{Cell::of_text("Account"), Cell::of_text("Type"), Cell::of_text("Institution"),
             Cell::of_text("Owner")};
  // The same condition guards the matching cell in every row below; if the two differed, balances
  // would land under the wrong heading.
  if (data.business) header.push_back(Cell::of_text("Side"));
  header.push_back(Cell::of_text("Balance"));
  // Read before the header is moved into rows, since a moved-from vector can't be relied on for
  // its size.
  const std::size_t balance_column = header.size() - 1;
  rows.push_back(std::move(header));
  fin_core::Cents total = 0;
  for (const AccountRow& account : data.accounts) {
    Row row{Cell::of_text(account.name), Cell::of_text(account.kind),
            Cell::of_text(account.institution), Cell::of_text(owner_label(data, account.owner))};
    if (data.business) row.push_back(Cell::of_text(side_label(account.side)));
    row.push_back(Cell::of_money(account.balance));
    total = plus(total, account.balance);
    rows.push_back(std::move(row));
  }
  Row total_row{Cell::of_total_label("Net worth")};
  // The label fills column 0, and blanks fill the columns up to the balance so that the total
  // lands beneath it. With the balance at index 4 that is three blanks.
  for (std::size_t c = 1; c < balance_column; ++c) total_row.push_back(Cell::blank());
  // Data begins at index 3, after title, note and header, so the last of n accounts is at 2 + n:
  // three accounts take indexes 3 to 5. With no accounts the range ends at 2, before its start.
  // The total added up here is passed along with the formula.
  total_row.push_back(
      Cell::of_total(total, xlsx::sum_formula(balance_column, 3, 2 + data.accounts.size())));
  rows.push_back(std::move(total_row));
  return sheet;
}

// One row for each PeriodLine in the order the period gives them, with no sorting or filtering.
// Transfers and matched lines are included, so the total at the bottom can differ from the net on
// the Summary sheet.
Sheet transactions_sheet(const PeriodData& data) {
  Sheet sheet{
      .header_row = 2, .name = "Transactions", .rows = {}, .widths = {}, .autofilter = true};
  // Widths go by column position, so they are built in the same three steps as the header: seven
  // fixed columns, Side if there is one, then the last four.
  sheet.widths = {12, 20, 32, 20, 14, 14, 11};
  if (data.business) sheet.widths.push_back(10);
  sheet.widths.insert(sheet.widths.end(), {12, 18, 30, 30});
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Transactions")});
  rows.push_back({Cell::of_note(period_note(data))});
  Row header{Cell::of_text("Date"),   Cell::of_text("Account"), Cell::of_text("Payee"),
             Cell::of_text("Category"), Cell::of_text("Amount"), Cell::of_text("Owner"),
             Cell::of_text("Counts as")};
  // Side comes after Amount, which keeps the amount at index 4 whether or not the column is there;
  // the total row relies on that.
  if (data.business) header.push_back(Cell::of_text("Side"));
  for (const char* name : {"Split", "Tags", "Note", "Memo"}) header.push_back(Cell::of_text(name));
  rows.push_back(std::move(header));
  fin_core::Cents total = 0;
  for (const PeriodLine& line : data.lines) {
    Row row{Cell::of_date(line.day),
            Cell::of_text(line.account),
            Cell::of_text(line.payee),
            Cell::of_text(line.category.empty() ? "Uncategorized" : line.category),
            Cell::of_money(line.cents),
            Cell::of_text(owner_label(data, line.owner)),
            Cell::of_text(kind_label(line.kind))};
    if (data.business) {
      row.push_back(Cell::of_text(line.side == fin_db::Side::Business ? "Business" : "Personal"));
    }
    row.push_back(Cell::of_text(line.part));
    row.push_back(Cell::of_text(line.tags));
    row.push_back(Cell::of_text(line.note));
    row.push_back(Cell::of_text(line.memo));
    total = plus(total, line.cents);
    rows.push_back(std::move(row));
  }
  // Three blanks put the total in column 4, under Amount. As on the accounts sheet, the lines fill
  // indexes 3 to 2 + n.
  rows.push_back({Cell::of_total_label("Total"), Cell::blank(), Cell::blank(), Cell::blank(),
                  Cell::of_total(total, xlsx::sum_formula(4, 3, 2 + data.lines.size()))});
  return sheet;
}

// Gathers the lines into two tables of category to amounts per owner, then lets category_section
// lay out each one. A category that has both income and spending lines appears in both sections.
Sheet by_category_sheet(const PeriodData& data) {
  const std::size_t owners = owner_count(data);
  std::map<std::string, std::vector<fin_core::Cents>> income;
  std::map<std::string, std::vector<fin_core::Cents>> spending;
  for (const PeriodLine& line : data.lines) {
    if (line.kind != LineKind::Income && line.kind != LineKind::Spending) continue;
    auto& table = line.kind == LineKind::Income ? income : spending;
    auto& amounts = table[line.category.empty() ? std::string("Uncategorized") : line.category];
    // Gives a category seen for the first time one zero per owner; for a category already in the
    // table it changes nothing.
    amounts.resize(owners, 0);
    // An index past the last owner is counted in the last column instead of reading out of bounds:
    // with three owners, index 7 becomes 2.
    const std::size_t owner = std::min(line.owner, owners - 1);
    // Spending is flipped to positive here, so that its section reads as amounts spent and sorts
    // the largest first. Lines of -4500 and +1000 in one category leave 3500.
    amounts[owner] = line.kind == LineKind::Income ? plus(amounts[owner], line.cents)
                                                   : plus(amounts[owner], negated(line.cents));
  }
  Sheet sheet{.header_row = 2, .name = "By category", .rows = {}, .widths = {}};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("By category")});
  rows.push_back({Cell::of_note(period_note(data) +
                                " Transfers between your own accounts and matched lines are left "
                                "out, as in Vantry's own totals.")});
  Row header{Cell::of_text("Category")};
  for (std::size_t i = 0; i < owners; ++i) header.push_back(Cell::of_text(owner_label(data, i)));
  header.push_back(Cell::of_text("Total"));
  rows.push_back(std::move(header));
  category_section(owners, rows, "Income", income);
  category_section(owners, rows, "Spending", spending);
  return sheet;
}

// Unlike the category sheet, spending and debts keep their minus sign here, so both Net and Net
// worth are plain additions, in the values as well as in the formulas.
Sheet mine_yours_ours_sheet(const PeriodData& data) {
  const std::size_t owners = owner_count(data);
  struct Sums {
    fin_core::Cents income = 0;
    fin_core::Cents spending = 0;
    fin_core::Cents holds = 0;
    fin_core::Cents owes = 0;
  };
  std::vector<Sums> sums(owners);
  for (const PeriodLine& line : data.lines) {
    // The same clamp as on the category sheet, applied to lines here and to accounts below, so no
    // amount is dropped for an unknown owner and the rows still add up to the household.
    Sums& s = sums[std::min(line.owner, owners - 1)];
    if (line.kind == LineKind::Income) s.income = plus(s.income, line.cents);
    if (line.kind == LineKind::Spending) s.spending = plus(s.spending, line.cents);
  }
  for (const AccountRow& account : data.accounts) {
    Sums& s = sums[std::min(account.owner, owners - 1)];
    if (account.balance > 0) s.holds = plus(s.holds, account.balance);
    if (account.balance < 0) s.owes = plus(s.owes, account.balance);
  }
  Sheet sheet{.header_row = 2, .name = "Mine Yours Ours", .rows = {}, .widths = {}};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Mine, yours and ours")});
  rows.push_back({Cell::of_note(
      period_note(data) +
      " Each line counts once, for its owner, so the rows add up to the household.")});
  Row header;
  for (const char* name : {"Owner", "Income", "Spending", "Net", "Holds", "Owes", "Net worth"}) {
    header.push_back(Cell::of_text(name));
  }
  rows.push_back(std::move(header));
  Sums all;
  for (std::size_t i = 0; i < owners; ++i) {
    const Sums& s = sums[i];
    // Taken before the row is appended, because the formulas in the row refer to the row itself.
    // The first owner follows three rows, so n is 4 and Net becomes B4+C4.
    const std::size_t n = next_row_number(rows);
    rows.push_back({Cell::of_text(owner_label(data, i)), Cell::of_money(s.income),
                    Cell::of_money(s.spending),
                    Cell::of_formula(plus(s.income, s.spending), fmt::format("B{}+C{}", n, n)),
                    Cell::of_money(s.holds), Cell::of_money(s.owes),
                    Cell::of_formula(plus(s.holds, s.owes), fmt::format("E{}+F{}", n, n))});
    all.income = plus(all.income, s.income);
    all.spending = plus(all.spending, s.spending);
    all.holds = plus(all.holds, s.holds);
    all.owes = plus(all.owes, s.owes);
  }
  // Index of the last owner's row. There is at least one owner, so the range from 3 to `last` is
  // never empty.
  const std::size_t last = 2 + owners;
  // The order must follow columns B to G of the header, as the loop below pairs values[c - 1] with
  // column c.
  const fin_core::Cents values[] = {all.income,          all.spending, plus(all.income, all.spending),
                                    all.holds,           all.owes,     plus(all.holds, all.owes)};
  Row total{Cell::of_total_label("Household")};
  for (std::size_t c = 1; c <= 6; ++c) {
    total.push_back(Cell::of_total(values[c - 1], xlsx::sum_formula(c, 3, last)));
  }
  rows.push_back(std::move(total));
  return sheet;
}

// Lists the budgets that have a status first, then those in data.budgets that have none, so that a
// budget without a computed status still shows. The month named in the note comes from the end of
// the period, data.to.
Sheet budgets_sheet(const PeriodData& data) {
  Sheet sheet{.header_row = 2, .name = "Budgets", .rows = {}, .widths = {}, .autofilter = true};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Budgets")});
  rows.push_back({Cell::of_note(fmt::format(
      "This month ({} {}) against each monthly budget. Remaining includes money rolled over "
      "from earlier months.",
      fin_core::month_name(static_cast<unsigned>(data.to.month())),
      static_cast<int>(data.to.year())))});
  Row header;
  for (const char* name :
       {"Category", "Monthly budget", "Rolls over", "Rolled in", "Spent", "Remaining"}) {
    header.push_back(Cell::of_text(name));
  }
  rows.push_back(std::move(header));
  for (const BudgetStatusRow& status : data.budget_status) {
    rows.push_back({Cell::of_text(status.category), Cell::of_money(status.budget_cents),
                    Cell::of_text(status.rolls ? "Yes" : ""),
                    Cell::of_money(status.rollover_cents), Cell::of_money(status.spent_cents),
                    Cell::of_money(status.remaining_cents)});
  }
  for (const auto& [key, cents] : data.budgets) {
    // The key "*" is shown as "Total", and the comparison uses the shown name, so a status row
    // called "Total" keeps the "*" budget from appearing twice.
    const std::string shown = key == "*" ? std::string("Total") : key;
    const bool listed = std::ranges::any_of(
        data.budget_status, [&](const BudgetStatusRow& s) { return s.category == shown; });
    // Such a row has just the name and the amount; the rollover, spent and remaining cells are
    // left out because no status gives their values.
    if (!listed) rows.push_back({Cell::of_text(shown), Cell::of_money(cents)});
  }
  // Title, note and header make three rows, so a count of 3 means that neither loop added
  // anything. A new row above the data would have to change this number.
  if (rows.size() == 3) rows.push_back({Cell::of_note("No budgets set yet.")});
  return sheet;
}

// A missing result and a result without years are treated alike: the sheet keeps its title and
// header and gets one explaining row, so the workbook has the same set of sheets either way.
Sheet projection_sheet(const fin_plan::QuickPlanResult* first) {
  Sheet sheet{.header_row = 2, .name = "Projection", .rows = {}, .widths = {}, .autofilter = true};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Projection")});
  rows.push_back({Cell::of_note(
      "The current plan year by year, in today's dollars. Balances are the median, 10th and "
      "90th percentile of the simulated futures.")});
  Row header;
  for (const char* name :
       {"Year", "Age", "Balance (median)", "Poor markets", "Strong markets", "Spending", "Taxes",
        "Earned income", "Social Security", "Withdrawals", "Required withdrawals"}) {
    header.push_back(Cell::of_text(name));
  }
  rows.push_back(std::move(header));
  if (first == nullptr || first->years.empty()) {
    rows.push_back({Cell::of_note("The plan couldn't run with the household as it is.")});
    return sheet;
  }
  for (const fin_plan::PlanYear& year : first->years) {
    // The cells follow the header by position, with the median before the 10th and 90th
    // percentiles. Swapping two of these would still compile, as they are all money cells.
    rows.push_back({Cell::of_number(year.year), Cell::of_count(year.age),
                    Cell::of_money(year.p50_cents), Cell::of_money(year.p10_cents),
                    Cell::of_money(year.p90_cents), Cell::of_money(year.spending_cents),
                    Cell::of_money(year.taxes_cents), Cell::of_money(year.earned_cents),
                    Cell::of_money(year.social_security_cents),
                    Cell::of_money(year.withdrawals_cents), Cell::of_money(year.rmd_cents)});
  }
  return sheet;
}

// Laid out sideways compared with the other sheets: one column per run and one row per measure.
// Each row walks `runs` in the same order as the header, which keeps a run in its column.
Sheet scenarios_sheet(std::span<const PlanRun> runs, std::span<const std::string> left_out) {
  Sheet sheet{.header_row = 2, .name = "Scenarios", .rows = {}, .widths = {34}};
  // One wide column for the labels, then one of equal width for each run.
  sheet.widths.insert(sheet.widths.end(), runs.size(), 24);
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Scenarios")});
  rows.push_back({Cell::of_note(
      "The current plan beside each saved scenario, each from the same number of simulated "
      "futures.")});
  Row header{Cell::of_text("")};
  for (const PlanRun& run : runs) header.push_back(Cell::of_text(run.name));
  rows.push_back(std::move(header));
  using Result = fin_plan::QuickPlanResult;
  rows.push_back(scenario_metric_row(runs, "Chance the money lasts", [](const Result& r) {
    return Cell::of_percent(r.success_rate);
  }));
  rows.push_back(scenario_metric_row(runs, "Left at the end, typical",
                                     [](const Result& r) { return Cell::of_money(r.p50_cents); }));
  rows.push_back(scenario_metric_row(runs, "Left at the end, poor markets",
                                     [](const Result& r) { return Cell::of_money(r.p10_cents); }));
  rows.push_back(scenario_metric_row(runs, "Left at the end, strong markets",
                                     [](const Result& r) { return Cell::of_money(r.p90_cents); }));
  rows.push_back(scenario_metric_row(runs, "Typical year the money runs out", [](const Result& r) {
    return r.depleted_year ? Cell::of_number(*r.depleted_year) : Cell::of_text("Never");
  }));
  std::size_t changes = 0;
  // The run with the most descriptions sets how many rows follow. Runs with 0, 2 and 1
  // descriptions give two rows, and a run with no text left gets an empty cell so that later runs
  // stay in their columns.
  for (const PlanRun& run : runs) changes = std::max(changes, run.descriptions.size());
  for (std::size_t k = 0; k < changes; ++k) {
    Row row{Cell::of_text(k == 0 ? "What changes" : "")};
    for (const PlanRun& run : runs) {
      row.push_back(Cell::of_text(k < run.descriptions.size() ? run.descriptions[k] : ""));
    }
    rows.push_back(std::move(row));
  }
  // The hint needs both conditions: with a single run but something left out, the reasons are
  // listed instead, because saying that nothing was saved could be untrue. With two or more runs
  // and nothing left out, neither branch adds a row.
  if (runs.size() < 2 && left_out.empty()) {
    rows.push_back({});
    rows.push_back({Cell::of_note(
        "No saved scenarios yet. Save one from a what-if in Vantry to see it here.")});
  } else {
    for (const std::string& text : left_out) {
      rows.push_back({Cell::of_note(fmt::format("Left out: {}", text))});
    }
  }
  return sheet;
}

// Accepts any letter case, such as ".XLSX". A file named just ".xlsx" has no extension by the
// rules of std::filesystem, so it fails the test and workbook_path appends a second one.
bool has_xlsx_extension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension.size() == 5 && fin_core::text::ascii_lowercase(extension) == ".xlsx";
}

std::string system_text(int error) { return std::system_category().message(error); }

// The bytes go to a fresh file beside the target, then take the target's name, so the user's
// earlier file stays whole until the new one is complete.
std::expected<void, std::string> write_replacing(const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes) {
  // The temporary name extends the full target path, which keeps both in one folder and so on one
  // file system; rename can't move a file across file systems.
  std::string temporary = path.string() + ".XXXXXX.partial";
  // mkstemps replaces the six X characters in place, so `temporary` holds the real name
  // afterwards. The 8 is the length of ".partial" and must change with that suffix.
  const int fd = ::mkstemps(temporary.data(), 8);
  if (fd < 0) return std::unexpected(system_text(errno));
  // For errors while the descriptor is still open: closes it, removes the partial file and returns
  // the error text. The error number is passed by value because close and unlink may overwrite
  // errno.
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  };
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from `written`. With 10000 bytes
  // and a first step of 4096, the next call offers the remaining 5904.
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal arrived before anything was written; the same range is tried again.
    if (step < 0 && errno == EINTR) continue;
    // A step of zero sets no errno and would repeat forever, so it is reported as an I/O error.
    if (step <= 0) return fail(step < 0 ? errno : EIO);
    written += static_cast<std::size_t>(step);
  }
  // Flushes the content before the rename, so that the target name isn't given to a file whose
  // data may not have reached the disk yet.
  if (::fsync(fd) != 0) return fail(errno);
  // `fail` isn't used from here on because it would close the descriptor a second time, and after
  // a failed close the number may already belong to another file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  }
  // rename replaces an existing target in one step, so a reader finds either the old file or the
  // complete new one. If it fails, the old file stays and the partial one is removed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_text(error));
  }
  return {};
}

}  // namespace

std::string workbook_file_name(fin_core::Day day) {
  return fmt::format("vantry-household-{}.xlsx", fin_core::format_day(day));
}

// Several sheets place this text under their title, so a change in wording shows on all of them.
// The export date is data.today, not the clock at the time of writing.
std::string period_note(const PeriodData& data) {
  return fmt::format(
      "Transactions from {} to {} \u00b7 exported {} \u00b7 a read-only copy: changes made here "
      "don't go back into Vantry.",
      fin_core::format_day(data.from), fin_core::format_day(data.to),
      fin_core::format_day(data.today));
}

void category_section(std::size_t owners, std::vector<std::vector<xlsx::Cell>>& rows,
                      std::string_view title,
                      const std::map<std::string, std::vector<fin_core::Cents>>& totals) {
  rows.push_back({Cell::of_heading(std::string(title))});
  // Points into `totals` rather than copying names and amounts; this holds because `totals` isn't
  // changed during the call and the entries don't outlive it.
  struct Entry {
    const std::string* name;
    const std::vector<fin_core::Cents>* amounts;
    fin_core::Cents total;
  };
  std::vector<Entry> entries;
  for (const auto& [name, amounts] : totals) {
    fin_core::Cents total = 0;
    for (const fin_core::Cents c : amounts) total = plus(total, c);
    entries.push_back({&name, &amounts, total});
  }
  // The map gives byte order already; a stable sort keeps it among equal totals.
  std::ranges::stable_sort(entries,
                           [](const Entry& a, const Entry& b) { return a.total > b.total; });
  // Taken after the heading is appended, so it is the index of the first category row. For the
  // first section of the sheet that is 4, after title, note, header and heading.
  const std::size_t first = rows.size();
  // One slot per owner and a last one for the Total column.
  std::vector<fin_core::Cents> column_sums(owners + 1, 0);
  for (const Entry& entry : entries) {
    const std::size_t n = next_row_number(rows);
    Row row{Cell::of_text(*entry.name)};
    for (std::size_t i = 0; i < owners; ++i) {
      // A category with fewer amounts than owners is filled up with zeros, so its Total cell stays
      // in the right column.
      const fin_core::Cents c = i < entry.amounts->size() ? (*entry.amounts)[i] : 0;
      row.push_back(Cell::of_money(c));
      column_sums[i] = plus(column_sums[i], c);
    }
    // Owner amounts start in column B, after the name. With two owners they take B and C, so the
    // row at index 4 gets SUM(B5:C5), and the total itself stands in D.
    row.push_back(Cell::of_formula(
        entry.total, fmt::format("SUM(B{}:{}{})", n, xlsx::column_letters(owners), n)));
    column_sums[owners] = plus(column_sums[owners], entry.total);
    rows.push_back(std::move(row));
  }
  // The heading guarantees at least one row, so the subtraction can't wrap.
  const std::size_t last = rows.size() - 1;  // before `first` when the section is empty
  Row total{Cell::of_total_label(
      fmt::format("Total {}", fin_core::text::ascii_lowercase(std::string(title))))};
  // Slot c belongs to sheet column c + 1, since column 0 holds the names. The loop includes c ==
  // owners, which is the Total column.
  for (std::size_t c = 0; c <= owners; ++c) {
    total.push_back(Cell::of_total(column_sums[c], xlsx::sum_formula(c + 1, first, last)));
  }
  rows.push_back(std::move(total));
  rows.push_back({});
}

// Writes the household's inputs first, which need no result, then the results. With no run the
// sheet ends after the inputs and a note, so the user still sees what the plan was given.
xlsx::Sheet plan_sheet(const PeriodData& data, const fin_plan::QuickPlanResult* first_run) {
  Sheet sheet{.header_row = 2, .name = "Plan", .rows = {}, .widths = {}};
  sheet.widths = first_run != nullptr ? std::vector<double>{48, 30} : std::vector<double>{34, 26};
  auto& rows = sheet.rows;
  rows.push_back({Cell::of_title("Retirement plan")});
  rows.push_back({Cell::of_note(
      "A projection in today's dollars, from many simulated futures. Educational only, not "
      "financial advice.")});
  rows.push_back({Cell::of_text("Input"), Cell::of_text("Value")});
  const Household& household = data.household;
  for (std::size_t i = 0; i < household.people.size(); ++i) {
    const PersonRow& person = household.people[i];
    // A name of nothing but spaces counts as missing and becomes "Person 1", "Person 2" and so on,
    // by position in the household.
    const bool unnamed = fin_core::text::trim(person.name).empty();
    rows.push_back({Cell::of_heading(unnamed ? fmt::format("Person {}", i + 1) : person.name)});
    // A birth date that doesn't parse is shown as the text it was stored as, rather than dropped.
    const auto born = fin_core::parse_day(person.birth_date);
    rows.push_back({Cell::of_text("  Born"),
                    born ? Cell::of_date(*born) : Cell::of_text(person.birth_date)});
    rows.push_back({Cell::of_text("  Retires at"), Cell::of_count(person.retire_age)});
    rows.push_back(
        {Cell::of_text("  Social Security a year"), Cell::of_money(person.ss_annual_cents)});
  }
  rows.push_back({Cell::of_text("Filing status"),
                  Cell::of_text(underscores_as_spaces(household.filing))});
  rows.push_back({Cell::of_text("State"), Cell::of_text(household.state)});
  rows.push_back({Cell::of_text("Spending a year"), Cell::of_money(household.spending_cents)});
  for (const StreamRow& stream : household.streams) {
    rows.push_back({Cell::of_text(fmt::format("Income: {}", stream.label)),
                    Cell::of_money(stream.annual_cents)});
  }
  rows.push_back({Cell::of_text("Cash"), Cell::of_money(household.cash_cents)});
  rows.push_back({Cell::of_text("Taxable investments"), Cell::of_money(household.taxable_cents)});
  rows.push_back({Cell::of_text("Traditional (pre-tax) retirement"),
                  Cell::of_money(household.traditional_cents)});
  rows.push_back({Cell::of_text("Roth retirement"), Cell::of_money(household.roth_cents)});
  if (!data.assumptions.empty()) {
    rows.push_back({});
    rows.push_back({Cell::of_heading("Assumptions"), Cell::of_heading("In use")});
    for (const fin_plan::params::Assumption& assumption : data.assumptions) {
      // Looks up the option whose label equals the active one, to show its probability: an active
      // "Base" at 0.25 reads "Base (25% likely)". When no option matches, the active text stands
      // alone.
      const auto choice = std::ranges::find(assumption.options, assumption.active,
                                            &fin_plan::params::AssumptionOption::label);
      const std::string shown =
          choice == assumption.options.end()
              ? assumption.active
              : fmt::format("{} ({:.0f}% likely)", assumption.active, choice->probability * 100);
      rows.push_back(
          {Cell::of_text(underscores_as_spaces(assumption.key)), Cell::of_text(shown)});
    }
  }
  rows.push_back({});
  if (first_run == nullptr) {
    rows.push_back({Cell::of_note(
        "The plan couldn't run with the household as it is. Open Retirement in Vantry to finish "
        "it.")});
    return sheet;
  }
  const fin_plan::QuickPlanResult& r = *first_run;
  rows.push_back({Cell::of_heading("Results")});
  rows.push_back({Cell::of_text("Chance the money lasts"), Cell::of_percent(r.success_rate)});
  rows.push_back({Cell::of_text("Left at the end, poor markets (10th percentile)"),
                  Cell::of_money(r.p10_cents)});
  rows.push_back(
      {Cell::of_text("Left at the end, typical (median)"), Cell::of_money(r.p50_cents)});
  rows.push_back({Cell::of_text("Left at the end, strong markets (90th percentile)"),
                  Cell::of_money(r.p90_cents)});
  if (r.depleted_year) {
    rows.push_back(
        {Cell::of_text("Typical year the money runs out"), Cell::of_number(*r.depleted_year)});
  }
  // The run count is unsigned and the cell takes a signed number, so it is capped at INT64_MAX
  // before the cast; without the cap a larger count would turn negative.
  rows.push_back({Cell::of_text("Simulated futures"),
                  Cell::of_count(static_cast<std::int64_t>(std::min<std::uint64_t>(
                      r.runs, static_cast<std::uint64_t>(INT64_MAX))))});
  for (const fin_plan::Milestone& milestone : r.milestones) {
    rows.push_back({Cell::of_text(milestone.label),
                    Cell::of_text(fmt::format("{} (age {})", milestone.year, milestone.age))});
  }
  for (const fin_plan::PlanAlert& alert : r.alerts) {
    rows.push_back({Cell::of_text("Heads-up"), Cell::of_text(alert.message)});
  }
  return sheet;
}

// Calls `metric` once per run, in order, and adds no cell of its own beyond the label, so the
// cells line up with the run names in the sheet's header.
std::vector<xlsx::Cell> scenario_metric_row(
    std::span<const PlanRun> runs, std::string_view label,
    const std::function<xlsx::Cell(const fin_plan::QuickPlanResult&)>& metric) {
  Row row{Cell::of_text(std::string(label))};
  for (const PlanRun& run : runs) row.push_back(metric(run.result));
  return row;
}

std::vector<xlsx::Sheet> workbook_sheets(const PeriodData& data, std::span<const PlanRun> runs,
                                         std::span<const std::string> left_out) {
  // Null when no plan ran. The Summary, Plan and Projection builders each accept that and write a
  // shorter sheet, so the list has nine sheets in either case.
  const PlanRun* first = runs.empty() ? nullptr : &runs.front();
  // Taken only from a non-null `first`; forming the address of a member through a null pointer
  // would be undefined behavior.
  const fin_plan::QuickPlanResult* first_result = first ? &first->result : nullptr;
  std::vector<Sheet> sheets;
  sheets.reserve(9);
  sheets.push_back(summary_sheet(data, first));
  sheets.push_back(accounts_sheet(data));
  sheets.push_back(transactions_sheet(data));
  sheets.push_back(by_category_sheet(data));
  sheets.push_back(mine_yours_ours_sheet(data));
  sheets.push_back(budgets_sheet(data));
  sheets.push_back(plan_sheet(data, first_result));
  sheets.push_back(projection_sheet(first_result));
  sheets.push_back(scenarios_sheet(runs, left_out));
  return sheets;
}

// Runs the plans one after another, so the time taken grows with both the number of scenarios and
// `runs`.
std::vector<std::uint8_t> household_workbook(const PeriodData& data, std::uint64_t runs) {
  std::vector<PlanRun> done;
  // Starts from a copy of the problems already found while gathering the period and adds the plans
  // that fail here, so the Scenarios sheet lists both together.
  std::vector<std::string> left_out = data.problems;
  for (const ScenarioPlan& plan : data.scenarios) {
    auto result = fin_plan::run_plan(plan.input, plan.picks, runs);
    if (!result) {
      left_out.push_back(fmt::format("{}: {}", plan.name, result.error()));
      continue;
    }
    done.push_back({plan.name, plan.descriptions, std::move(*result)});
  }
  const auto sheets = workbook_sheets(data, done, left_out);
  return xlsx::write_xlsx(sheets);
}

std::filesystem::path workbook_path(const std::filesystem::path& chosen) {
  if (has_xlsx_extension(chosen)) return chosen;
  std::filesystem::path out = chosen;
  // Appends to the path as it stands, without a separator; replace_extension would drop the part
  // after the last dot, turning "budget.2026" into "budget.xlsx".
  out += ".xlsx";
  return out;
}

std::expected<std::filesystem::path, std::string> save_workbook(
    const PeriodData& data, const std::filesystem::path& path) {
  // The whole workbook is built in memory before any folder or file is touched.
  const std::vector<std::uint8_t> bytes = household_workbook(data, kWorkbookRuns);
  // A bare file name has an empty parent and means the current folder, so there is nothing to
  // create. Folders that already exist are not an error.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code made;
    std::filesystem::create_directories(parent, made);
    if (made) return std::unexpected(made.message());
  }
  const std::filesystem::path target = workbook_path(path);
  // The dialog asked the user only about the name they chose; a different file under the name
  // with ".xlsx" added is not theirs to replace.
  if (target != path) {
    std::error_code probe;
    // symlink_status looks at the name itself without following a link, so a link that points
    // nowhere also counts as taken. Any answer other than not_found stops the save, including a
    // probe that fails.
    if (std::filesystem::symlink_status(target, probe).type() !=
        std::filesystem::file_type::not_found) {
      return std::unexpected(fmt::format("Couldn't save the workbook: {}", system_text(EEXIST)));
    }
  }
  if (auto written = write_replacing(target, bytes); !written) {
    return std::unexpected(fmt::format("Couldn't save the workbook: {}", written.error()));
  }
  return target;
}

}  // namespace fin_app::workbook
