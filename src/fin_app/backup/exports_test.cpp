// Transaction exports: cells, amounts, rows by side and split, file names that never replace a
// file, and the XLSX form.

#include "fin_app/backup/exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_core/test_folder.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using fin_db::Side;
using test_support::AppTest;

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
  EXPECT_EQ(csv_amount(-5), "-0.05");
  EXPECT_EQ(csv_amount(0), "0.00");
  EXPECT_EQ(csv_amount(150000), "1500.00");
  EXPECT_EQ(csv_amount(-1234), "-12.34");
  EXPECT_EQ(csv_amount(INT64_MIN), "-92233720368547758.08");
}

class ExportsTest : public AppTest {
 protected:
  void SetUp() override {
    everyday = add_account("Everyday");
    old_card = add_account("Old card", "credit");
    shop = add_line(everyday, "2026-02-03", -5000, "Corner, Shop", "Groceries");
    add_line(old_card, "2026-02-01", -1250, "=HYPERLINK()");
    set_memo(shop, "paid \"cash\"");
    add_line(everyday, "2026-02-05", 5, "-5");
    add_line(everyday, "2026-03-01", 100, "outside the range");
    ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {old_card}));
  }
  void set_memo(std::int64_t id, std::string_view memo) {
    ASSERT_TRUE(app.db().execute("UPDATE txn SET memo=?1 WHERE id=?2", {memo, id}));
  }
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
  EXPECT_EQ(csv("business"),
            "Date,Account,Payee,Memo,Amount,Category\r\n"
            "2026-02-01,,'=HYPERLINK(),,-12.50,\r\n"
            "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\",-50.00,Groceries\r\n"
            "2026-02-05,Everyday,-5,,0.05,\r\n");
  EXPECT_EQ(csv("nonsense"), csv());  // the rows read the side only with business on
  EXPECT_EQ(app.transactions_csv("2026-03-02", "2026-03-01", std::nullopt).value(),
            "Date,Account,Payee,Memo,Amount,Category\r\n");
  EXPECT_EQ(app.transactions_csv(" 2026-02-30", "2026-03-01", std::nullopt).error(),
            "not a date:  2026-02-30");
}

TEST_F(ExportsTest, RowsBySideWithTheBusinessSideOn) {
  ASSERT_TRUE(app.set_business_enabled(true));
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
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), shop, Side::Personal));
  EXPECT_EQ(csv("business"), header +
                                 "2026-02-03,Everyday,\"Corner, Shop\",\"paid \"\"cash\"\"\","
                                 "-20.00,Office,Business\r\n"
                                 "2026-02-05,Everyday,-5,,0.05,,Business\r\n");
  EXPECT_EQ(csv("all"), csv());
}

TEST_F(ExportsTest, FilesAreNeverReplaced) {
  const auto exports = folder / "data" / "Exports";
  const auto first = app.export_transactions(exports, "2026-02-01", "2026-02-28", "business");
  const auto second = app.export_transactions(exports, "2026-02-01", "2026-02-28", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, (exports / "vantry-transactions-2026-02-01-to-2026-02-28.csv").string());
  EXPECT_EQ(*second, (exports / "vantry-transactions-2026-02-01-to-2026-02-28 (2).csv").string());
  EXPECT_EQ(fin_core::testing::read_file(*second), csv());

  // A bad side fails also with the business side off, and writes nothing.
  EXPECT_EQ(app.export_transactions(exports, "2026-02-01", "2026-02-28", "owner").error(),
            "Unknown side owner.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exports), {}), 2);

  ASSERT_TRUE(app.set_business_enabled(true));
  const auto side = app.export_transactions_xlsx(exports, "2026-02-01", "2026-02-28", "personal");
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ(*side,
            (exports / "vantry-personal-transactions-2026-02-01-to-2026-02-28.xlsx").string());
  const std::string bytes = fin_core::testing::read_file(*side);
  EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
  EXPECT_NE(bytes.find("<autoFilter ref=\"A1:G4\"/>"), std::string::npos);
  EXPECT_NE(bytes.find("<c r=\"A2\" s=\"3\"><v>46054</v></c>"), std::string::npos);

  // A folder that cannot be made: the system's text.
  const auto blocked = folder / "file";
  { std::ofstream(blocked) << "x"; }
  const auto refused =
      app.export_transactions(blocked / "Exports", "2026-02-01", "2026-02-28", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
}

// A stem past the 255 bytes a file name may hold is cut, whole characters only, and the number
// of a second file still fits.
TEST(SaveExportFile, LongStemsShortenedOnACharacterBoundary) {
  fin_core::testing::TestFolder folder;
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
    const auto dir = folder.path() / std::to_string(&c - cases);
    const std::vector<std::uint8_t> content = {'o', 'k'};
    for (int n = 1; n <= 2; ++n) {
      const auto saved = save_export_file(dir, c.stem, c.extension, content);
      ASSERT_TRUE(saved) << c.extension << ": " << saved.error();
      const std::string name = std::filesystem::path(*saved).filename().string();
      EXPECT_LE(name.size(), 255u);
      if (n == 1) {
        EXPECT_EQ(name.size(), c.name_bytes) << name;
      } else {
        EXPECT_TRUE(name.ends_with(std::string(" (2).") + c.extension)) << name;
      }
      EXPECT_TRUE(fin_core::text::is_valid_utf8(name)) << name;
      EXPECT_TRUE(c.stem.starts_with(name.substr(0, name.find(n == 1 ? "." : " (2)"))));
      EXPECT_EQ(fin_core::testing::read_file(*saved), "ok");
    }
  }
}

}  // namespace
}  // namespace fin_app
