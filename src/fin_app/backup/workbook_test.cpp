// The household workbook: its sheets as text for one small hand-made period, the cases the
// sheets turn on (owners, the business side, refunds, budgets, plans that did not run), the
// file name and extension rules, and a workbook written with the real plan engine.

#include "fin_app/backup/workbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_core/test_folder.h"

namespace fin_app::workbook {
namespace {

using xlsx::Cell;
using xlsx::Sheet;

fin_core::Day day(int y, unsigned m, unsigned d) {
  return fin_core::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// One line per row, cells as kind:value; a reviewer reads the sheet rather than the asserts.
std::string cell_text(const Cell& c) {
  // The prefix letter keeps kinds apart that hold the same text: 'Total' is plain text, L'Total' a
  // total's label and H'Total' a heading. A Total prints its formula in parentheses and a Formula
  // in brackets, both followed by the stored result, so an expectation pins the formula and the
  // number together.
  switch (c.kind) {
    case Cell::Kind::Text:
      return fmt::format("'{}'", c.text);
    case Cell::Kind::Number:
      return fmt::format("#{}", c.number);
    case Cell::Kind::Count:
      return fmt::format("n{}", c.whole);
    // Money prints as raw cents, so $-25000 in an expectation stands for minus 250 dollars.
    case Cell::Kind::Money:
      return fmt::format("${}", c.whole);
    case Cell::Kind::Date:
      return fin_core::format_day(c.date);
    // The cell holds a fraction: 0.75 prints as 75%.
    case Cell::Kind::Percent:
      return fmt::format("{}%", c.number * 100);
    case Cell::Kind::Heading:
      return fmt::format("H'{}'", c.text);
    case Cell::Kind::Title:
      return fmt::format("T'{}'", c.text);
    case Cell::Kind::Note:
      return fmt::format("N'{}'", c.text);
    case Cell::Kind::TotalLabel:
      return fmt::format("L'{}'", c.text);
    case Cell::Kind::Total:
      return fmt::format("=({}){}", c.text, c.whole);
    case Cell::Kind::Formula:
      return fmt::format("=[{}]{}", c.text, c.whole);
    case Cell::Kind::Blank:
      return "_";
  }
  // Reached only if the kind holds none of the listed values. With no default label, the compiler
  // can warn when a new kind has no case here.
  return "?";
}

// An empty row becomes a bare line break, so the spacer rows between sections show up in the
// expected text and can't vanish unnoticed.
std::string sheet_text(const Sheet& sheet) {
  std::string out;
  for (const auto& row : sheet.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += " | ";
      out += cell_text(row[i]);
    }
    out += "\n";
  }
  return out;
}

// Returns a reference into the vector it is given. Callers that pass a temporary vector must use
// the result within the same expression, as the budget test does. A missing name records a failure
// and hands back an empty sheet, which is static so that the reference outlives the call.
const Sheet& sheet_named(const std::vector<Sheet>& sheets, std::string_view name) {
  for (const Sheet& s : sheets) {
    if (s.name == name) return s;
  }
  static const Sheet none;
  ADD_FAILURE() << "no sheet " << name;
  return none;
}

// Fills in what the tests don't vary: the Checking account, the personal side, and empty memo,
// tags, note and part. The cents are signed, money in above zero and money out below, and the
// owner is an index into owner_choices.
PeriodLine line(fin_core::Day d, std::string payee, std::string category, fin_core::Cents cents,
                std::size_t owner, LineKind kind) {
  return PeriodLine{.account = "Checking",
                    .payee = std::move(payee),
                    .memo = {},
                    .category = std::move(category),
                    .tags = {},
                    .note = {},
                    .part = {},
                    .cents = cents,
                    .owner = owner,
                    .day = d,
                    .side = fin_db::Side::Personal,
                    .kind = kind};
}

// Sam, Alex and Joint in March 2026: pay, groceries with a refund, a transfer and a matched
// line, a line without category, and two accounts of different owners.
PeriodData small_period() {
  PeriodData data;
  // The order matters: accounts and lines name their owner by position, so 0 is Sam, 1 is Alex and
  // 2 is Joint.
  data.owner_choices = {{"p-1", "Sam"}, {"p-2", "Alex"}, {"joint", "Joint"}};
  // Sam owes 25,000 cents and Joint holds 100,000, which gives the net worth of 75,000 the sheets
  // are checked for.
  data.accounts = {
      {.name = "Card", .kind = "card", .institution = "", .side = "personal", .owner = 0,
       .balance = -25'000},
      {.name = "Checking", .kind = "checking", .institution = "First Bank", .side = "personal",
       .owner = 2, .balance = 100'000},
  };
  const auto d = day(2026, 3, 2);
  // The six lines sum to 438,300 cents. Without the transfer and the matched line, 500,000 of
  // income and 11,000 of spending remain, a net of 489,000; the two totals differ so that a sheet
  // using the wrong set of lines is caught.
  data.lines = {
      line(d, "PAY", "Salary", 500'000, 0, LineKind::Income),
      line(d, "MARKET", "Groceries", -10'000, 2, LineKind::Spending),
      line(d, "MARKET", "Groceries", 2'000, 2, LineKind::Spending),  // a refund
      line(d, "GYM", "", -3'000, 1, LineKind::Spending),
      line(d, "TO SAVINGS", "Transfer", -50'000, 2, LineKind::Transfer),
      line(d, "NETTED", "Dining", -700, 1, LineKind::Matched),
  };
  // The spent amount follows from the lines above, 10,000 less the refund of 2,000, and 40,000 -
  // 8,000 leaves 32,000.
  data.budget_status = {{.category = "Groceries", .budget_cents = 40'000, .spent_cents = 8'000,
                         .remaining_cents = 32'000, .rollover_cents = 0, .rolls = true}};
  // The "*" entry is the overall budget. Groceries also has a status row and must be listed once;
  // Travel has none and must still appear.
  data.budgets = {{"*", 150'000}, {"Groceries", 40'000}, {"Travel", 5'000}};
  data.today = day(2026, 3, 15);
  data.from = day(2026, 3, 1);
  data.to = day(2026, 3, 31);
  return data;
}

// The three percentiles differ, so a row that picks the wrong one shows in the text. The single
// plan year is enough to give the projection a row.
fin_plan::QuickPlanResult result_of(double success, std::optional<std::int32_t> depleted) {
  fin_plan::QuickPlanResult r;
  r.success_rate = success;
  r.depleted_year = depleted;
  r.p10_cents = 100;
  r.p50_cents = 200;
  r.p90_cents = 300;
  r.runs = 1000;
  r.years = {fin_plan::PlanYear{.year = 2026, .age = 50, .p10_cents = 1, .p50_cents = 2,
                                .p90_cents = 3}};
  return r;
}

// Checks the three sheets that split or sum by owner against each other: the household's 489,000
// net and 75,000 net worth must come out the same on the owner sheet and the summary.
TEST(Workbook, OwnerSheetsAddUpToTheHousehold) {
  const PeriodData data = small_period();
  const auto sheets = workbook_sheets(data, {}, {});
  // An assertion that ends the test, because the loop below indexes nine sheets.
  ASSERT_EQ(sheets.size(), 9u);
  const char* names[] = {"Summary", "Accounts",   "Transactions", "By category", "Mine Yours Ours",
                         "Budgets", "Plan",       "Projection",   "Scenarios"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(sheets[i].name, names[i]);

  // The three sheets share this line; two of them add a sentence of their own to it.
  const std::string note =
      "Transactions from 2026-03-01 to 2026-03-31 \u00b7 exported 2026-03-15 \u00b7 a read-only "
      "copy: changes made here don't go back into Vantry.";
  // The formulas count rows from 1: title, note, header and the Income heading take rows 1 to 4,
  // so Salary is row 5. After its total and a blank row, Spending starts at row 8 and its lines at
  // row 9. Spending is shown as a positive amount here, the refund brings Groceries down to 8,000,
  // and the line with an empty category is listed as Uncategorized.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "By category")),
            "T'By category'\n"
            "N'" + note +
                " Transfers between your own accounts and matched lines are left out, as in "
                "Vantry's own totals.'\n"
                "'Category' | 'Sam' | 'Alex' | 'Joint' | 'Total'\n"
                "H'Income'\n"
                "'Salary' | $500000 | $0 | $0 | =[SUM(B5:D5)]500000\n"
                "L'Total income' | =(SUM(B5:B5))500000 | =(SUM(C5:C5))0 | =(SUM(D5:D5))0 | "
                "=(SUM(E5:E5))500000\n"
                "\n"
                "H'Spending'\n"
                "'Groceries' | $0 | $0 | $8000 | =[SUM(B9:D9)]8000\n"
                "'Uncategorized' | $0 | $3000 | $0 | =[SUM(B10:D10)]3000\n"
                "L'Total spending' | =(SUM(B9:B10))0 | =(SUM(C9:C10))3000 | =(SUM(D9:D10))8000 | "
                "=(SUM(E9:E10))11000\n"
                "\n");
  // Spending keeps its minus sign on this sheet, so Net is the plain sum B+C and Net worth is E+F.
  // The owners fill rows 4 to 6, and an owner without accounts, such as Alex, still gets a row of
  // zeros.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "Mine Yours Ours")),
            "T'Mine, yours and ours'\n"
            "N'" + note +
                " Each line counts once, for its owner, so the rows add up to the household.'\n"
                "'Owner' | 'Income' | 'Spending' | 'Net' | 'Holds' | 'Owes' | 'Net worth'\n"
                "'Sam' | $500000 | $0 | =[B4+C4]500000 | $0 | $-25000 | =[E4+F4]-25000\n"
                "'Alex' | $0 | $-3000 | =[B5+C5]-3000 | $0 | $0 | =[E5+F5]0\n"
                "'Joint' | $0 | $-8000 | =[B6+C6]-8000 | $100000 | $0 | =[E6+F6]100000\n"
                "L'Household' | =(SUM(B4:B6))500000 | =(SUM(C4:C6))-11000 | "
                "=(SUM(D4:D6))489000 | =(SUM(E4:E6))100000 | =(SUM(F4:F6))-25000 | "
                "=(SUM(G4:G6))75000\n");
  // The whole text is compared, so this also proves that no plan rows appear when no plan ran.
  // Projection has no line of its own in the sheet list; the text for Plan mentions it.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "Summary")),
            "T'Vantry household workbook'\n"
            "N'" + note + "'\n"
                          "\n"
                          "'What' | 'Amount'\n"
                          "'Net worth' | $75000\n"
                          "'What you hold' | $100000\n"
                          "'What you owe' | $-25000\n"
                          "'Income in this period' | $500000\n"
                          "'Spending in this period' | $-11000\n"
                          "'Net in this period' | $489000\n"
                          "\n"
                          "H'Sheets in this workbook'\n"
                          "'Accounts' | N'Every account with its owner and balance.'\n"
                          "'Transactions' | N'Every line in the period; split lines show one row "
                          "per part.'\n"
                          "'By category' | N'Income and spending by category, split by owner.'\n"
                          "'Mine Yours Ours' | N'Each person's and the joint share of income, "
                          "spending and net worth.'\n"
                          "'Budgets' | N'Monthly budgets against this month's spending.'\n"
                          "'Plan' | N'The retirement plan's inputs and its year-by-year "
                          "projection.'\n"
                          "'Scenarios' | N'The current plan beside each saved scenario.'\n");
}

// Runs the same data with the business flag off and on. The Side column must follow the flag, not
// the data: the Checking account is a business one in both rounds.
TEST(Workbook, TheBusinessSideAddsSideColumns) {
  PeriodData data = small_period();
  for (const bool business : {false, true}) {
    SCOPED_TRACE(business);
    data.business = business;
    data.accounts[1].side = "business";
    const auto sheets = workbook_sheets(data, {}, {});
    const Sheet& lines = sheet_named(sheets, "Transactions");
    // The two lists differ by the single 10 at index 7, the width of the added Side column.
    const std::vector<double> off{12, 20, 32, 20, 14, 14, 11, 12, 18, 30, 30};
    const std::vector<double> on{12, 20, 32, 20, 14, 14, 11, 10, 12, 18, 30, 30};
    EXPECT_EQ(lines.widths, business ? on : off);
    // Row index 2 is the header, after the title and the note.
    EXPECT_EQ(lines.rows[2].size(), business ? 12u : 11u);
    // The lines start at row index 3, so index 6 is the fourth line, GYM, whose category is empty.
    EXPECT_EQ(cell_text(lines.rows[6][3]), "'Uncategorized'");
    // The search runs backwards to pick the last row. Rows 4 to 9 are the six lines; transfers and
    // matched lines count here, which is why the sum is 438,300 and not the 489,000 of the other
    // sheets.
    EXPECT_EQ(sheet_text(lines).substr(sheet_text(lines).rfind("L'Total'")),
              "L'Total' | _ | _ | _ | =(SUM(E4:E9))438300\n");
    const Sheet& accounts = sheet_named(sheets, "Accounts");
    // Cutting at the header leaves the title and the note out of the comparison. The extra column
    // moves the balance from E to F, and the total's formula has to move with it.
    EXPECT_EQ(sheet_text(accounts).substr(sheet_text(accounts).find("'Account'")),
              business ? "'Account' | 'Type' | 'Institution' | 'Owner' | 'Side' | 'Balance'\n"
                         "'Card' | 'card' | '' | 'Sam' | 'Personal' | $-25000\n"
                         "'Checking' | 'checking' | 'First Bank' | 'Joint' | 'Business' | "
                         "$100000\n"
                         "L'Net worth' | _ | _ | _ | _ | =(SUM(F4:F5))75000\n"
                       : "'Account' | 'Type' | 'Institution' | 'Owner' | 'Balance'\n"
                         "'Card' | 'card' | '' | 'Sam' | $-25000\n"
                         "'Checking' | 'checking' | 'First Bank' | 'Joint' | $100000\n"
                         "L'Net worth' | _ | _ | _ | =(SUM(E4:E5))75000\n");
  }
}

// With no rows to add, a total must hold the formula "0" and not a range that runs backwards or
// takes in the header. The total rows themselves stay.
TEST(Workbook, AnEmptyPeriodTotalsToZero) {
  PeriodData data = small_period();
  data.lines.clear();
  data.accounts.clear();
  const auto sheets = workbook_sheets(data, {}, {});
  const Sheet& lines = sheet_named(sheets, "Transactions");
  EXPECT_EQ(cell_text(lines.rows.back().back()), "=(0)0");
  EXPECT_EQ(cell_text(sheet_named(sheets, "Accounts").rows.back().back()), "=(0)0");
  const std::string by_category = sheet_text(sheet_named(sheets, "By category"));
  // Four zeros: one for each of the three owners and one for the Total column.
  EXPECT_NE(by_category.find("L'Total income' | =(0)0 | =(0)0 | =(0)0 | =(0)0\n"),
            std::string::npos);
}

// The overall budget is shown under the name Total, which a category may also carry. The status
// row then wins and the overall row is left out, so the name isn't listed twice.
TEST(Workbook, BudgetsShowTheOverallBudgetAsTotalUnlessAStatusRowHasThatName) {
  PeriodData data = small_period();
  const std::string listed = sheet_text(sheet_named(workbook_sheets(data, {}, {}), "Budgets"));
  EXPECT_EQ(listed,
            "T'Budgets'\n"
            "N'This month (March 2026) against each monthly budget. Remaining includes money "
            "rolled over from earlier months.'\n"
            "'Category' | 'Monthly budget' | 'Rolls over' | 'Rolled in' | 'Spent' | 'Remaining'\n"
            "'Groceries' | $40000 | 'Yes' | $0 | $8000 | $32000\n"
            "'Total' | $150000\n"
            "'Travel' | $5000\n");

  // Both rows would start with the same name and amount. The short one ends after two cells, the
  // status row goes on with an empty Rolls over cell, and the two searches below tell them apart
  // by that.
  data.budget_status.push_back({.category = "Total", .budget_cents = 150'000});
  const std::string named = sheet_text(sheet_named(workbook_sheets(data, {}, {}), "Budgets"));
  EXPECT_EQ(named.find("'Total' | $150000\n"), std::string::npos);
  EXPECT_NE(named.find("'Total' | $150000 | '' |"), std::string::npos);

  // Both lists are cleared, since Travel shows that a budget gets a row even without a status
  // entry.
  data.budget_status.clear();
  data.budgets.clear();
  EXPECT_EQ(sheet_named(workbook_sheets(data, {}, {}), "Budgets").rows.back().front(),
            Cell::of_note("No budgets set yet."));
}

// Goes through three states of the plan sheets: the base plan alone, a saved scenario beside it
// with another left out, and no run at all.
TEST(Workbook, ScenariosAndPlansThatDidNotRun) {
  PeriodData data = small_period();
  data.household.people = {PersonRow{}, PersonRow{}};
  data.household.people[0].name = "Sam";
  data.household.people[0].birth_date = "1976-05-01";
  // A name of spaces counts as none and becomes "Person 2" by position. The birth date that can't
  // be read is shown as it was typed.
  data.household.people[1].name = "  ";
  data.household.people[1].birth_date = "someday";
  data.household.filing = "married_joint";
  const auto option = [](std::string label, double probability) {
    fin_plan::params::AssumptionOption o;
    o.label = std::move(label);
    o.probability = probability;
    return o;
  };
  // Two cases for an assumption: an active label found among its options is shown with its
  // likelihood, 0.5 as "50% likely", and one that isn't found is shown alone. Underscores in the
  // keys turn into spaces.
  data.assumptions.resize(2);
  data.assumptions[0].key = "stock_returns";
  data.assumptions[0].options = {option("Typical", 0.5), option("Poor", 0.2)};
  data.assumptions[0].active = "Typical";
  data.assumptions[1].key = "inflation";
  data.assumptions[1].options = {option("Low", 1)};
  data.assumptions[1].active = "Unlisted";

  // Only the base plan, nothing left out.
  std::vector<PlanRun> base{{"Base plan", {}, result_of(0.75, std::nullopt)}};
  auto sheets = workbook_sheets(data, base, {});
  // The row labels map to the percentiles of result_of: typical is the 200, poor markets the 100
  // and strong markets the 300. A plan with no depleted year reads 'Never'.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "Scenarios")),
            "T'Scenarios'\n"
            "N'The current plan beside each saved scenario, each from the same number of "
            "simulated futures.'\n"
            "'' | 'Base plan'\n"
            "'Chance the money lasts' | 75%\n"
            "'Left at the end, typical' | $200\n"
            "'Left at the end, poor markets' | $100\n"
            "'Left at the end, strong markets' | $300\n"
            "'Typical year the money runs out' | 'Never'\n"
            "\n"
            "N'No saved scenarios yet. Save one from a what-if in Vantry to see it here.'\n");
  const std::string plan = sheet_text(sheet_named(sheets, "Plan"));
  EXPECT_NE(plan.find("H'Sam'\n'  Born' | 1976-05-01\n"), std::string::npos);
  EXPECT_NE(plan.find("H'Person 2'\n'  Born' | 'someday'\n"), std::string::npos);
  EXPECT_NE(plan.find("'Filing status' | 'married joint'\n"), std::string::npos);
  EXPECT_NE(plan.find("'stock returns' | 'Typical (50% likely)'\n'inflation' | 'Unlisted'\n"),
            std::string::npos);
  EXPECT_NE(plan.find("'Simulated futures' | n1000\n"), std::string::npos);
  EXPECT_EQ(sheet_named(sheets, "Plan").widths, (std::vector<double>{48, 30}));

  // A saved scenario beside it, one that failed: its column is missing and it is named.
  base.push_back({"Retire early", {"You retire at 60", "Spending drops"},
                  result_of(0.5, 2055)});
  // The third argument carries ready-made texts for what didn't run; each is expected as a "Left
  // out:" note below the table.
  sheets = workbook_sheets(data, base, std::vector<std::string>{"Trip: No such person."});
  const std::string scenarios = sheet_text(sheet_named(sheets, "Scenarios"));
  // The year is a plain number (#), not a count (n): a count is formatted with a thousands
  // separator and would read 2,055. The scenario's two changes take a row each, with the base
  // plan's cell left empty.
  EXPECT_NE(scenarios.find("'Typical year the money runs out' | 'Never' | #2055\n"
                           "'What changes' | '' | 'You retire at 60'\n"
                           "'' | '' | 'Spending drops'\n"
                           "N'Left out: Trip: No such person.'\n"),
            std::string::npos);

  // No plan ran at all.
  const std::vector<std::string> problem{"The plan can't run yet: Add a birth date."};
  sheets = workbook_sheets(data, {}, problem);
  // With no runs the header is a single empty cell, and the cut starts there. The row labels
  // remain, with no columns beside them.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "Scenarios")).substr(
                sheet_text(sheet_named(sheets, "Scenarios")).find("''\n")),
            "''\n"
            "'Chance the money lasts'\n"
            "'Left at the end, typical'\n"
            "'Left at the end, poor markets'\n"
            "'Left at the end, strong markets'\n"
            "'Typical year the money runs out'\n"
            "N'Left out: The plan can't run yet: Add a birth date.'\n");
  EXPECT_EQ(sheet_named(sheets, "Plan").rows.back().front(),
            Cell::of_note("The plan couldn't run with the household as it is. Open Retirement "
                          "in Vantry to finish it."));
  EXPECT_EQ(sheet_named(sheets, "Projection").rows.back().front(),
            Cell::of_note("The plan couldn't run with the household as it is."));
  // The summary's plan section must be gone altogether, not shown with empty values.
  EXPECT_EQ(sheet_text(sheet_named(sheets, "Summary")).find("Retirement plan"),
            std::string::npos);
}

// The extension is recognised whatever its case and is then kept as typed. Another extension is
// added to and not replaced, so "book.xls" becomes "book.xls.xlsx".
TEST(Workbook, FileNamesAndExtensions) {
  EXPECT_EQ(workbook_file_name(day(2026, 3, 5)), "vantry-household-2026-03-05.xlsx");
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"/tmp/book", "/tmp/book.xlsx"},
      {"/tmp/book.XLSX", "/tmp/book.XLSX"},
      {"/tmp/book.xls", "/tmp/book.xls.xlsx"},
      {"/tmp/book.xlsx", "/tmp/book.xlsx"},
      {"/tmp/book.csv", "/tmp/book.csv.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(workbook_path(c.chosen), c.written) << c.chosen;
}

// Covers a save into a new folder, over an existing file, onto a name that wasn't chosen, and
// below a path that can't be a folder. The later counts depend on the files the earlier steps
// made.
TEST(Workbook, SavingReplacesOnlyTheChosenFile) {
  const fin_core::testing::TestFolder folder;
  const PeriodData data = small_period();

  // A missing folder is made; the extension is added.
  const auto chosen = folder.path() / "new" / "book";
  const auto saved = save_workbook(data, chosen);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, folder.path() / "new" / "book.xlsx");
  struct stat info {};
  ASSERT_EQ(::stat(saved->c_str(), &info), 0);
  // Only the owner may read or write the file, as it holds the household's finances.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The chosen name itself is replaced, whole.
  { std::ofstream(folder.path() / "old.xlsx") << "earlier"; }
  ASSERT_TRUE(save_workbook(data, folder.path() / "old.xlsx").has_value());
  // Same data, same size: the old content is gone and nothing is appended to it.
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "old.xlsx"), std::filesystem::file_size(*saved));

  // The dialog confirmed "report", not the different file "report.xlsx": nothing is written.
  { std::ofstream(folder.path() / "report.xlsx") << "someone else's"; }
  // Adding the extension would turn the choice into "report.xlsx", which exists already. The save
  // must refuse and leave both names as they were.
  const auto refused = save_workbook(data, folder.path() / "report");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Couldn't save the workbook: File exists");
  EXPECT_EQ(fin_core::testing::read_file(folder.path() / "report.xlsx"), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "report"));

  // A folder that cannot be made: the system's text alone.
  { std::ofstream(folder.path() / "plain") << "x"; }
  // "plain" is a regular file, so no folder can be made in its place.
  const auto blocked = save_workbook(data, folder.path() / "plain" / "book.xlsx");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().find("Couldn't save"), std::string::npos);
  // Nothing but the saved files is left behind.
  std::size_t files = 0;
  // The iterator doesn't go into subfolders, so "new/book.xlsx" isn't counted. A temporary file
  // left in this folder would make the count four.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 3u);  // old.xlsx, report.xlsx, plain
}

// Written with the real plan engine for the CTest check of the container (unzip -t, xmllint).
TEST(Workbook, WritesAWorkbookWithTheRealPlanEngine) {
  // Null when the variable isn't set; the workbook is then built and checked in memory and no file
  // is written.
  const char* out = std::getenv("VANTRY_WORKBOOK_OUT");
  PeriodData data = small_period();
  data.household.people = {PersonRow{}};
  data.household.people[0].name = "Sam";
  data.household.people[0].birth_date = "1980-01-01";
  data.household.people[0].retire_age = 65;
  data.household.filing = "single";
  data.household.state = "CA";
  // Amounts are in cents: 60,000 dollars of spending and 500,000 dollars of taxable savings.
  data.household.spending_cents = 6'000'000;
  data.household.taxable_cents = 50'000'000;
  auto input = Household::to_plan_input(data.household, data.today);
  // Stops the test here if the household can't be turned into a plan input, since the next line
  // dereferences it.
  ASSERT_TRUE(input.has_value()) << input.error();
  data.scenarios.push_back({.name = "Base plan", .descriptions = {}, .input = *input, .picks = {}});
  const auto bytes = household_workbook(data, 50);
  // Has to be an assertion, as the next lines read the first two bytes. "PK" opens a ZIP
  // container.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes[0], 'P');
  EXPECT_EQ(bytes[1], 'K');
  if (out != nullptr) {
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace
}  // namespace fin_app::workbook
