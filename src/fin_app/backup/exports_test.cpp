// Transaction exports: cells, amounts, rows by side and split, file names that never replace a
// file, and the XLSX form.

#include "fin_app/backup/exports.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/backup/xlsx.h"
#include "fin_app/books/business.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_core/test_folder.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using fin_db::Side;
using test_support::AppTest;

// Two rules meet here. A leading trigger character earns an apostrophe unless the text is a
// number, so "-5", "-.5" and "-INF" pass while "-1e" (no exponent digits) and "-nan(1)" do not;
// "nan(1)" passes because "n" is no trigger. The apostrophe goes in before the quoting, so "=a,b"
// becomes "'=a,b" inside the quotes and the spreadsheet still meets it as the first character of
// the cell.
TEST(CsvCell, FormulasAreDisarmedAndSeparatorsQuoted) {
  const struct {
    const char* text;
    const char* cell;
  } cases[] = {
      {"Corner, Shop", "\"Corner, Shop\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"=a,b", "\"'=a,b\""},
      {"+ word", "'+ word"},
      {"+", "'+"},
      {"-1e", "'-1e"},
      {"-nan(1)", "'-nan(1)"},
      {"-5", "-5"},
      {"-12.5", "-12.5"},
      {"+1e5", "+1e5"},
      {"-.5", "-.5"},
      {"-INF", "-INF"},
      {"+Infinity", "+Infinity"},
      {"-NaN", "-NaN"},
      {"nan(1)", "nan(1)"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
  // Integer division of -5 by 100 gives 0, which has no sign, so the minus has to be written apart
  // from the whole part.
  EXPECT_EQ(csv_amount(-5), "-0.05");
  EXPECT_EQ(csv_amount(0), "0.00");
  EXPECT_EQ(csv_amount(150000), "1500.00");
  EXPECT_EQ(csv_amount(-1234), "-12.34");
  // INT64_MIN has no positive counterpart in 64 bits, so a plain negation before splitting off the
  // cents would overflow.
  EXPECT_EQ(csv_amount(INT64_MIN), "-92233720368547758.08");
}

// Three lines fall in February and one in March. They are entered out of day order, so the
// expected texts below also prove the sort: the line of 2026-02-01 has a higher id than the shop
// line, yet comes first.
class ExportsTest : public AppTest {
 protected:
  void SetUp() override {
    everyday = add_account("Everyday");
    old_card = add_account("Old card", "credit");
    shop = add_line(everyday, "2026-02-03", -5000, "Corner, Shop", "Groceries");
    add_line(old_card, "2026-02-01", -1250, "=HYPERLINK()");
    set_memo(shop, "paid \"cash\"");
    // Payee and amount look alike on purpose: "-5" is a text that reads as a number and stays
    // bare, while 5 cents is written as 0.05.
    add_line(everyday, "2026-02-05", 5, "-5");
    add_line(everyday, "2026-03-01", 100, "outside the range");
    // Closing the account keeps its line in the export and blanks just the account name, which is
    // why the rows of 2026-02-01 start with a date and an empty cell.
    ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {old_card}));
  }
  void set_memo(std::int64_t id, std::string_view memo) {
    ASSERT_TRUE(app.db().execute("UPDATE txn SET memo=?1 WHERE id=?2", {memo, id}));
  }
  // The blanks around the end date check that dates are trimmed. A failure comes back as text, so
  // a comparison with an expected CSV shows the error message instead of throwing.
  std::string csv(std::optional<std::string_view> side = std::nullopt) {
    auto text = app.transactions_csv("2026-02-01", " 2026-02-28 ", side);
    return text ? *text : "error: " + text.error();
  }

  std::int64_t everyday = 0;
  std::int64_t old_card = 0;
  std::int64_t shop = 0;
  fin_core::testing::TestFolder folder;
};

TEST_F(ExportsTest, CsvRowsWithTheBusinessSideOff) {
  // A split line is one row; a closed account's name is left out; no Side column.
  ASSERT_TRUE(fin_db::ledger::replace_splits(
      app.db(), shop, {{"Groceries", -3000, std::nullopt}, {"Office", -2000, Side::Business}}));
  // With the business side off the filter is ignored and the parts are not looked at: the shop
  // line stays one row of -50.00 with its own category, not -30.00 and -20.00.
  EXPECT_EQ(csv("business"),
            "Date,Account,Payee,Memo,Amount,Category\r\n"
            "2026-02-01,,'=HYPERLINK(),,-12.50,\r\n"
            "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\",-50.00,Groceries\r\n"
            "2026-02-05,Everyday,-5,,0.05,\r\n");
  EXPECT_EQ(csv("nonsense"), csv());  // the rows read the side only with business on
  // A range whose end lies before its start is no error; it gives the header alone.
  EXPECT_EQ(app.transactions_csv("2026-03-02", "2026-03-01", std::nullopt).value(),
            "Date,Account,Payee,Memo,Amount,Category\r\n");
  // The day has the right form but is not in the calendar. The message repeats the input
  // untrimmed, hence the two blanks after the colon.
  EXPECT_EQ(app.transactions_csv(" 2026-02-30", "2026-03-01", std::nullopt).error(),
            "not a date:  2026-02-30");
}

TEST_F(ExportsTest, RowsBySideWithTheBusinessSideOn) {
  ASSERT_TRUE(app.set_business_enabled(true));
  // The Groceries part has no side of its own and takes the line's, which is Personal here. The
  // Office part differs from it, and that difference is what breaks the line into two rows.
  ASSERT_TRUE(fin_db::ledger::replace_splits(
      app.db(), shop, {{"Groceries", -3000, std::nullopt}, {"Office", -2000, Side::Business}}));
  const std::string header = "Date,Account,Payee,Memo,Amount,Category,Side\r\n";
  EXPECT_EQ(csv(),
            header +
                "2026-02-01,,'=HYPERLINK(),,-12.50,,Personal\r\n"
                "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\",-30.00,Groceries,"
                "Personal\r\n"
                "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\",-20.00,Office,"
                "Business\r\n"
                "2026-02-05,Everyday,-5,,0.05,,Personal\r\n");
  // A personal line with one business part gives exactly that part.
  EXPECT_EQ(csv(" Business "),
            header +
                "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\",-20.00,Office,"
                "Business\r\n");
  // A line's own side, else its account's.
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), everyday, Side::Business));
  // The line's own side now outranks its account's. Groceries inherits Personal and drops out of
  // the business export, Office keeps its stated side, and the line of 2026-02-05, with no side of
  // its own, follows the account to Business.
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), shop, Side::Personal));
  EXPECT_EQ(csv("business"), header +
                                 "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\","
                                 "-20.00,Office,Business\r\n"
                                 "2026-02-05,Everyday,-5,,0.05,,Business\r\n");
  EXPECT_EQ(csv("all"), csv());
}

TEST_F(ExportsTest, FilesAreNeverReplaced) {
  // The export itself has to make both folders, so their modes can be checked further down.
  const auto exports = folder / "data" / "Exports";
  // While the business side is off, a valid filter leaves no trace in the file name. The next call
  // therefore wants the same name and has to move on to "(2)".
  const auto first = app.export_transactions(exports, "2026-02-01", "2026-02-28", "business");
  const auto second = app.export_transactions(exports, "2026-02-01", "2026-02-28", std::nullopt);
  // The text after << is evaluated just when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, (exports / "vantry-transactions-2026-02-01-to-2026-02-28.csv").string());
  EXPECT_EQ(*second, (exports / "vantry-transactions-2026-02-01-to-2026-02-28 (2).csv").string());
  EXPECT_EQ(fin_core::testing::read_file(*second), csv());

  // A bad side fails also with the business side off, and writes nothing.
  EXPECT_EQ(app.export_transactions(exports, "2026-02-01", "2026-02-28", "owner").error(),
            "Unknown side owner.");
  // The count has to come before the workbook is written: it shows that the refused call left no
  // third file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exports), {}), 2);

  // From here on the side becomes part of the file name, so the workbook is called
  // "vantry-personal-transactions-...".
  ASSERT_TRUE(app.set_business_enabled(true));
  const auto side = app.export_transactions_xlsx(exports, "2026-02-01", "2026-02-28", "personal");
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ(*side,
            (exports / "vantry-personal-transactions-2026-02-01-to-2026-02-28.xlsx").string());
  // A workbook is a ZIP archive, and these four bytes are the signature of its first entry.
  const std::string bytes = fin_core::testing::read_file(*side);
  EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));

  // Clear-text copies of the books: the owner's alone, and so are the folders made for them.
  for (const auto& [path, mode] : {std::pair{std::filesystem::path(*first), 0600u},
                                   std::pair{std::filesystem::path(*side), 0600u},
                                   std::pair{exports, 0700u}, std::pair{folder / "data", 0700u}}) {
    // The word struct is needed because the function stat has the same name as the type.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // st_mode also carries the file type, so the mask keeps the permission bits alone.
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  // Searching the raw bytes works because the sheet is stored in the archive uncompressed. G is
  // the seventh column, Side, and row 4 is the header plus three personal rows: the card line, the
  // Groceries part and the line of 2026-02-05.
  EXPECT_NE(bytes.find("<autoFilter ref=\"A1:G4\"/>"), std::string::npos);
  // Spreadsheets store a date as a day count: 2026-01-01 is 46023, and 31 days later 2026-02-01 is
  // 46054. The oldest line is thus the first data row, as a real date and not as text.
  EXPECT_NE(bytes.find("<c r=\"A2\" s=\"3\"><v>46054</v></c>"), std::string::npos);

  // A folder that cannot be made: the system's text.
  const auto blocked = folder / "file";
  { std::ofstream(blocked) << "x"; }
  // A regular file stands where a parent folder is needed, so making the folder fails before any
  // export file is opened.
  const auto refused =
      app.export_transactions(blocked / "Exports", "2026-02-01", "2026-02-28", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
}

// A stem past the 255 bytes a file name may hold is cut, whole characters only, and the number
// of a second file still fits.
TEST(SaveExportFile, LongStemsShortenedOnACharacterBoundary) {
  fin_core::testing::TestFolder folder;
  // The single "x" shifts the two-byte characters to odd offsets, so that a cut at an even length
  // falls inside one. The whole stem is 1 + 400 = 401 bytes.
  const std::string stem = "x" + [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";  // é, two bytes
    return s;
  }();
  const struct {
    std::string stem;
    const char* extension;
    std::size_t name_bytes;  // of the first file; the second's is at most 255 as well
  } cases[] = {
      {stem, "csv", 255},                   // "x" + 125 é + ".csv"
      {stem.substr(0, 253), "xlsx", 254},   // 250 bytes would split the 125th é: 124 kept
      {std::string(251, 'a'), "csv", 255},  // exactly 255 is kept as it is
  };
  for (const auto& c : cases) {
    // The position in the array names a folder per case, so the second save of a case collides
    // with its own first file and with no other.
    const auto dir = folder.path() / std::to_string(&c - cases);
    const std::vector<std::uint8_t> content = {'o', 'k'};
    for (int n = 1; n <= 2; ++n) {
      const auto saved = save_export_file(dir, c.stem, c.extension, content);
      ASSERT_TRUE(saved) << c.extension << ": " << saved.error();
      const std::string name = std::filesystem::path(*saved).filename().string();
      // The number takes room from the stem. " (2).csv" is 8 bytes, which leaves 247: "x" and 123
      // two-byte characters, or 247 of the 251 letters in the last case.
      EXPECT_LE(name.size(), 255u);
      if (n == 1) {
        EXPECT_EQ(name.size(), c.name_bytes) << name;
      } else {
        EXPECT_TRUE(name.ends_with(std::string(" (2).") + c.extension)) << name;
      }
      EXPECT_TRUE(fin_core::text::is_valid_utf8(name)) << name;
      // The stems contain neither a dot nor " (2)", so the text before that mark is what was kept
      // of the stem. It must be a prefix: shortening takes from the end and replaces nothing.
      EXPECT_TRUE(c.stem.starts_with(name.substr(0, name.find(n == 1 ? "." : " (2)"))));
      EXPECT_EQ(fin_core::testing::read_file(*saved), "ok");
    }
  }
}

// The export as it was first written: every store-wide list read whole, then the range's lines,
// each row copied into cells. The exports must stay byte for byte what this gives.
struct ReferenceExport {
  std::string csv;
  std::vector<std::uint8_t> xlsx;
};

// The value() calls throw on a failed read, which fails the test. The helpers csv_cell,
// csv_amount, sort_export_rows and write_xlsx are used here too, so a change in one of them moves
// this result as well; fixed values in CsvCell and the digests in BytesAsFirstWritten guard
// against that.
ReferenceExport reference_export(const App& app, fin_core::Day from, fin_core::Day to,
                                 std::optional<Side> filter) {
  const auto& db = app.db();
  const bool business = app.business_enabled();
  // Without the business side a filter must not drop lines, so it is cleared before the loop looks
  // at it.
  if (!business) filter.reset();
  const auto account_names = account_name_map(fin_db::ledger::account_balances(db).value());
  const auto account_sides = fin_db::sides::account_sides(db).value();
  const auto own_sides = fin_db::sides::txn_sides(db).value();
  // Left empty while the business side is off, so the lookup below finds no parts and a split line
  // goes out whole.
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  if (business) splits = fin_db::ledger::splits_with_side(db).value();
  auto lines = fin_db::ledger::txns_between(db, from, to).value();
  // Rows are appended in the order of this list and not sorted again.
  sort_export_rows(lines);
  std::vector<ExportRow> rows;
  for (const auto& line : lines) {
    // The first side found wins: the line's own, then its account's, then Personal.
    Side line_side = Side::Personal;
    if (const auto own = own_sides.find(line.id); own != own_sides.end()) {
      line_side = own->second;
    } else if (const auto account = account_sides.find(line.account_id);
               account != account_sides.end()) {
      line_side = account->second;
    }
    const auto name = account_names.find(line.account_id);
    const auto row = [&](std::int64_t cents, const std::string& category, Side row_side) {
      rows.push_back(
          ExportRow{fin_core::format_day(line.day), name != account_names.end() ? name->second : "",
                    line.payee, line.memo, cents, category,
                    business ? (row_side == Side::Business ? "Business" : "Personal") : ""});
    };
    const auto parts = splits.find(line.id);
    if (parts != splits.end() && !parts->second.empty()) {
      // A part without a side inherits the line's and cannot differ. For a Personal line, parts
      // {none, Business} differ, while {none, Personal} do not.
      const bool differ = std::ranges::any_of(
          parts->second, [&](const auto& part) { return part.side && *part.side != line_side; });
      // A filter breaks up a split line even if its parts agree. A Personal line of -50.00 with
      // parts -30.00 and -20.00 and no part sides gives one row unfiltered, two rows under
      // Personal and none under Business.
      if (filter || differ) {
        for (const auto& part : parts->second) {
          const Side part_side = part.side.value_or(line_side);
          if (!filter || part_side == *filter) row(part.cents, part.category, part_side);
        }
        // Without this the line's full amount would be exported on top of its parts.
        continue;
      }
    }
    if (filter && line_side != *filter) continue;
    row(line.cents, line.category.value_or(""), line_side);
  }

  ReferenceExport out;
  out.csv = business ? "Date,Account,Payee,Memo,Amount,Category,Side\r\n"
                     : "Date,Account,Payee,Memo,Amount,Category\r\n";
  std::vector<std::string> header = {"Date", "Account", "Payee", "Memo", "Amount", "Category"};
  if (business) header.emplace_back("Side");
  xlsx::Sheet sheet{0, "Transactions", {xlsx::text_cells(header)}, {}, true};
  for (const ExportRow& row : rows) {
    // Date, amount and side skip csv_cell: they are made of digits, signs and fixed words, with
    // nothing to quote, and a negative amount is a number and needs no apostrophe.
    out.csv += row.date + "," + csv_cell(row.account) + "," + csv_cell(row.payee) + "," +
               csv_cell(row.memo) + "," + csv_amount(row.amount_cents) + "," +
               csv_cell(row.category) + (business ? "," + row.side : "") + "\r\n";
    // Workbook cells are typed, so the date is parsed back into a day and the amount stays in
    // cents. The texts go in as they are, without the apostrophe of the CSV form.
    std::vector<xlsx::Cell> cells = {xlsx::Cell::of_date(fin_core::parse_day(row.date).value()),
                                     xlsx::Cell::of_text(row.account),
                                     xlsx::Cell::of_text(row.payee),
                                     xlsx::Cell::of_text(row.memo),
                                     xlsx::Cell::of_money(row.amount_cents),
                                     xlsx::Cell::of_text(row.category)};
    if (business) cells.push_back(xlsx::Cell::of_text(row.side));
    sheet.rows.push_back(std::move(cells));
  }
  out.xlsx = xlsx::write_xlsx(std::span<const xlsx::Sheet>(&sheet, 1));
  return out;
}

// Seeded books: four accounts (one business, one closed), lines over four months with texts
// that need quoting, escaping or cutting, own sides on some, split parts on others with parts
// on either side.
void seed_books(App& app, std::uint32_t seed) {
  const auto& db = app.db();
  std::vector<std::int64_t> accounts = {
      test_support::add_account(app, "Everyday"),
      test_support::add_account(app, "Shop & <Co>", "credit"),
      test_support::add_account(app, "Savings \"main\"", "savings"),
      test_support::add_account(app, "Old, closed")};
  ASSERT_TRUE(fin_db::sides::set_account_side(db, accounts[1], Side::Business));
  // The mix covers CSV quoting, XML escaping, a control character that XML 1.0 does not allow,
  // multi-byte characters and a byte that is not UTF-8. Entries are picked by position, so adding
  // or moving one changes the seeded books and the digests.
  const std::vector<std::string> payees = {"Corner, Shop",
                                           "=HYPERLINK(\"x\")",
                                           "say \"hi\"",
                                           "A & B <c>",
                                           "line\nbreak\r\nend",
                                           "tab\there",
                                           "bell\x07 gone",
                                           "caf\xC3\xA9 cr\xC3\xA8me",
                                           "\xF0\x9F\x98\x80 smile",
                                           "a payee name well past fifteen characters",
                                           "-5",
                                           "+1e5",
                                           "@home",
                                           "",
                                           "plain",
                                           "bad \xFF byte"};
  const std::vector<std::optional<std::string>> categories = {
      std::nullopt, "Groceries", "Dining & drinks", "Office <supplies>", "Rent"};
  // A linear congruential generator that wraps at 32 bits. One state feeds all choices below, so
  // an added, removed or moved call of next() changes everything drawn after it. The shift drops
  // the low bits, which repeat after short periods with such a modulus.
  std::uint32_t state = seed;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<fin_db::ledger::NewTxn> lines;
  for (int i = 0; i < 160; ++i) {
    fin_db::ledger::NewTxn line;
    line.account_id = accounts[next() % accounts.size()];
    // Days stop at 28, so the text is a real date in February too and value() has something to
    // give.
    line.day =
        fin_core::parse_day(fmt::format("2025-{:02}-{:02}", 11 + next() % 2, 1 + next() % 28))
            .value();
    // About a third of the lines move on to January or February 2026, which spreads the books over
    // a year's end.
    if (next() % 3 == 0) {
      line.day = fin_core::parse_day(fmt::format("2026-0{}-{:02}", 1 + next() % 2, 1 + next() % 28))
                     .value();
    }
    // The cast comes before the subtraction because unsigned arithmetic would wrap: 100 - 150000
    // would become 4294817396. The range is -150000 to 49999 cents.
    line.cents = static_cast<std::int64_t>(next() % 200000) - 150000;
    // The suffix changes how a payee is treated: "-5" alone is a number and stays bare, while "-5
    // #3" is not and gets an apostrophe.
    line.payee = payees[next() % payees.size()] + (next() % 4 == 0 ? "" : fmt::format(" #{}", i));
    line.memo = next() % 3 == 0 ? payees[next() % payees.size()] : "";
    line.category = categories[next() % categories.size()];
    lines.push_back(std::move(line));
  }
  ASSERT_TRUE(fin_db::ledger::import_txns(const_cast<fin_db::DbConnection&>(db), lines));
  // The fixed order ties the draws below to the same lines in each run; SQL promises no order
  // without it.
  const auto ids = db.query_list("SELECT id FROM txn ORDER BY id", {}, [](const fin_db::Row& r) {
                       return r.int64(0);
                     }).value();
  ASSERT_EQ(ids.size(), lines.size());
  for (const std::int64_t id : ids) {
    // Of ten values, 0 and 1 mean Business, 2 means Personal, and the other seven leave the line
    // to its account's side.
    const auto pick = next() % 10;
    if (pick < 3) {
      ASSERT_TRUE(fin_db::sides::set_txn_side(db, id, pick < 2 ? Side::Business : Side::Personal));
    }
    if (next() % 6 == 0) {
      const std::optional<Side> sides[] = {std::nullopt, Side::Business, Side::Personal};
      std::vector<fin_db::ledger::SplitPart> parts;
      // The count n, two or three parts, is drawn once, when the loop starts. The part amounts are
      // not made to add up to the line's, so a row's amount shows whether it came from the line or
      // from a part.
      for (std::uint32_t k = 0, n = 2 + next() % 2; k < n; ++k) {
        parts.push_back({k % 2 == 0 ? "Groceries" : "Office <supplies>",
                         static_cast<std::int64_t>(next() % 5000) - 4000, sides[next() % 3]});
      }
      ASSERT_TRUE(fin_db::ledger::replace_splits(db, id, parts));
    }
  }
  ASSERT_TRUE(db.execute("UPDATE account SET closed=1 WHERE id=?1", {accounts[3]}));
}

// Over seeded books, with the business side off and on, every side filter and ranges that cut
// the ledger, the CSV text and the workbook's bytes are what the first form of the export gave.
TEST(ExportDifferential, CsvAndXlsxMatchTheWholeStoreReaders) {
  // The ranges take in all seeded lines, cut through the months, narrow to a single day, and miss
  // the books altogether, where just the header remains.
  const struct {
    const char* from;
    const char* to;
  } ranges[] = {{"2025-01-01", "2026-12-31"},
                {"2025-11-10", "2025-12-20"},
                {"2026-01-05", "2026-01-05"},
                {"2027-01-01", "2027-12-31"}};
  const std::optional<std::string_view> filters[] = {std::nullopt, "business", "personal", "all"};
  for (const std::uint32_t seed : {1u, 7u, 2024u}) {
    App app = test_support::app_over(test_support::prepared_db());
    seed_books(app, seed);
    // A failed ASSERT in seed_books returns from that function alone, so the caller has to stop by
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    for (const bool business : {false, true}) {
      ASSERT_TRUE(app.set_business_enabled(business));
      for (const auto& range : ranges) {
        for (const auto& filter : filters) {
          const auto side = business::parse_side_filter(filter).value();
          const ReferenceExport expected =
              reference_export(app, fin_core::parse_day(range.from).value(),
                               fin_core::parse_day(range.to).value(), side);
          // Three seeds, two settings, four ranges and four filters make 96 combinations; this
          // text tells which one failed.
          const std::string where = fmt::format("seed {} business {} {}..{} {}", seed, business,
                                                range.from, range.to, filter.value_or("-"));
          const auto csv = app.transactions_csv(range.from, range.to, filter);
          ASSERT_TRUE(csv) << where << ": " << csv.error();
          EXPECT_EQ(*csv, expected.csv) << where;
          const auto bytes = app.transactions_xlsx(range.from, range.to, filter);
          ASSERT_TRUE(bytes) << where << ": " << bytes.error();
          // Compared as a truth value, so a mismatch reports the combination without printing the
          // two byte vectors.
          EXPECT_TRUE(*bytes == expected.xlsx) << where;
        }
      }
    }
  }
}

// Digests of what the first form of the export made over the seeded books, so that the workbook
// writer itself keeps its bytes too.
TEST(ExportDifferential, BytesAsFirstWritten) {
  const struct {
    std::uint32_t seed;
    bool business;
    const char* filter;
    std::size_t xlsx_size;
    std::uint32_t xlsx_crc;
    std::size_t csv_size;
    std::uint32_t csv_crc;
  } cases[] = {
      {1, false, nullptr, 51057, 469425874, 6872, 0xd0b5ee56},
      {7, true, nullptr, 64831, 2870732794, 8757, 0xa024692b},
      {2024, true, "business", 29432, 2606557169, 3683, 0xb32fc2fb},
  };
  const auto crc_of = [](std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  };
  for (const auto& c : cases) {
    App app = test_support::app_over(test_support::prepared_db());
    seed_books(app, c.seed);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(app.set_business_enabled(c.business));
    // A null pointer must become an empty optional here, since building a string_view from it is
    // undefined.
    const auto filter = c.filter ? std::optional<std::string_view>(c.filter) : std::nullopt;
    const auto bytes = app.transactions_xlsx("2025-11-10", "2026-01-31", filter).value();
    // These numbers belong to exactly these books and this range. A change to seed_books moves
    // them even when the export itself is unaltered.
    EXPECT_EQ(bytes.size(), c.xlsx_size) << c.seed;
    EXPECT_EQ(crc_of(bytes), c.xlsx_crc) << c.seed;
    const std::string csv = app.transactions_csv("2025-11-10", "2026-01-31", filter).value();
    EXPECT_EQ(csv.size(), c.csv_size) << c.seed;
    EXPECT_EQ(crc_of({reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()}), c.csv_crc)
        << c.seed;
  }
}

// A stored side that does not parse, of a line or of a split part, fails the export only when
// its line is exported, and then as it always did.
TEST(ExportDifferential, DamagedSidesFailOnlyInsideTheRange) {
  App app = test_support::app_over(test_support::prepared_db());
  const auto& db = app.db();
  const std::int64_t account = test_support::add_account(app, "Everyday");
  const std::int64_t inside = test_support::add_line(app, account, "2026-02-03", -500, "in");
  const std::int64_t outside = test_support::add_line(app, account, "2026-03-01", -700, "out");
  for (const std::int64_t id : {inside, outside}) {
    ASSERT_TRUE(fin_db::ledger::replace_splits(
        db, id, {{"Groceries", -100, std::nullopt}, {"Office", -400, Side::Business}}));
  }
  // The column's CHECK constraint would refuse the sides written below; SQLite skips such checks
  // on this connection from here on.
  ASSERT_TRUE(db.execute("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(db.execute("UPDATE txn SET side='owner' WHERE id=?1", {outside}));
  ASSERT_TRUE(db.execute("UPDATE split SET side='partner' WHERE txn_id=?1", {outside}));
  // Both forms are exported afresh at each call, so they see the damage and the setting of that
  // moment.
  const auto exports = [&] {
    return std::pair(app.transactions_csv("2026-02-01", "2026-02-28", std::nullopt),
                     app.transactions_xlsx("2026-02-01", "2026-02-28", std::nullopt));
  };
  for (const bool on : {false, true}) {
    ASSERT_TRUE(app.set_business_enabled(on));
    const auto [csv, bytes] = exports();
    EXPECT_TRUE(csv) << on << ": " << csv.error();
    EXPECT_TRUE(bytes) << on << ": " << bytes.error();
  }

  // Just a part is damaged now, and the business side is on, the setting in which part sides
  // count. The message shows the stored text trimmed and in lower case: " Partner " is reported as
  // "partner".
  ASSERT_TRUE(db.execute("UPDATE split SET side=' Partner ' WHERE txn_id=?1", {inside}));
  ASSERT_TRUE(app.set_business_enabled(true));
  {
    const auto [csv, bytes] = exports();
    ASSERT_FALSE(csv);
    EXPECT_EQ(csv.error(), "invalid: unknown side partner");
    EXPECT_EQ(bytes.error(), "invalid: unknown side partner");
  }
  // The line's own side is read first; of two, the lower id's, though its line comes later.
  const std::int64_t earlier = test_support::add_line(app, account, "2026-02-01", -300, "early");
  ASSERT_TRUE(db.execute("UPDATE txn SET side=' Owner ' WHERE id=?1", {inside}));
  ASSERT_TRUE(db.execute("UPDATE txn SET side='guest' WHERE id=?1", {earlier}));
  // A line's own side is checked even with the business side off, when no Side column is written,
  // so the two settings give the same error.
  for (const bool on : {false, true}) {
    ASSERT_TRUE(app.set_business_enabled(on));
    const auto [csv, bytes] = exports();
    ASSERT_FALSE(csv);
    EXPECT_EQ(csv.error(), "invalid: unknown side owner");
    EXPECT_EQ(bytes.error(), "invalid: unknown side owner");
  }
}

}  // namespace
}  // namespace fin_app
