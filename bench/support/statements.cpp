/*
 * Builds made-up bank statements from a seed and turns them into OFX text, CSV text or rows in a
 * store. statement_lines() draws salaries, transfers, refunds and purchases from one random
 * generator and sorts them by day. The text writers keep the order they are given and share
 * amount_text() for the sums. fill_page_books() imports generated lines, then marks some with SQL,
 * relying on the memo that the generator gives refunds.
 */
#include "support/statements.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

#include "support/measure.h"
#include "support/raw_insert.h"
#include "support/store.h"

namespace vantry_bench {
namespace {

using fin_db::ledger::NewTxn;

constexpr std::array<std::string_view, 32> kMerchants = {
    "SAFEWAY",         "TRADER JOE'S",      "WHOLE FOODS MKT",
    "SHELL OIL",       "CHEVRON",           "STARBUCKS",
    "AMAZON MKTPLACE", "AMZN Mktp US",      "TARGET",
    "COSTCO WHSE",     "WALGREENS",         "CVS/PHARMACY",
    "UBER TRIP",       "LYFT RIDE",         "NETFLIX.COM",
    "SPOTIFY",         "HOME DEPOT",        "IKEA",
    "Café Olé",        "Müller Bäckerei",   "寿司 新宿",
    "Łódź Market",     "Crème de la Crème", "PG&E",
    "COMCAST",         "VERIZON WIRELESS",  "BLUE BOTTLE",
    "CHIPOTLE",        "DOORDASH",          "APPLE.COM/BILL",
    "JOHN SMITH",      "DELTA AIR"};

// The empty entry stands twice, so about 2 draws in 8 add no channel word.
constexpr std::array<std::string_view, 8> kChannels = {
    "", "", "POS PURCHASE ", "CHECKCARD ", "SQ *", "TST* ", "PAYPAL *", "ACH DEBIT "};

constexpr std::array<std::string_view, 6> kCategories = {"Groceries", "Fuel",      "Dining",
                                                         "Shopping",  "Utilities", "Travel"};

}  // namespace

std::vector<NewTxn> statement_lines(std::uint64_t seed, std::size_t count,
                                    const StatementShape& shape) {
  // The draws share this one generator, so adding, dropping or moving one changes the lines after
  // it. The shape needs at least one account and one day, or the ranges below are invalid.
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> day_of(0, shape.days - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> merchant(0, kMerchants.size() - 1);
  std::uniform_int_distribution<std::size_t> channel(0, kChannels.size() - 1);
  std::uniform_int_distribution<std::size_t> category(0, kCategories.size() - 1);
  std::uniform_int_distribution<int> store(1, 9999);
  std::uniform_int_distribution<std::size_t> account(0, shape.accounts.size() - 1);
  std::lognormal_distribution<double> dollars(3.0, 1.1);  // a median near $20

  std::vector<NewTxn> lines;
  lines.reserve(count);
  const std::int64_t checking = shape.accounts.front();
  const std::int64_t other = shape.accounts.back();
  while (lines.size() < count) {
    NewTxn line;
    line.day = fin_core::add_days(shape.first_day, day_of(rng));
    // Of 100 draws about 2 are salaries, 3 transfers, 2 refunds and 93 purchases. A transfer
    // normally makes two lines, so its share of the lines is larger.
    const int kind = percent(rng);
    if (kind < 2) {  // salary
      line.account_id = checking;
      // Whole dollars from $2,500 to $2,549: a draw of 123 gives 250'000 + 100 * 23 = 252'300
      // cents.
      line.cents = 250'000 + 100 * static_cast<std::int64_t>(store(rng) % 50);
      line.payee = "ACME CORP PAYROLL";
      line.memo = "DIRECT DEP";
      line.category = "Salary";
      line.stream = "Acme";
    } else if (kind < 5) {  // a transfer, both sides
      const std::int64_t cents = 10'000 * (1 + store(rng) % 20);
      line.account_id = checking;
      line.cents = -cents;
      line.payee = "ONLINE TRANSFER TO SAVINGS";
      line.category = "Transfer";
      lines.push_back(line);
      // With room left for one line, the transfer keeps only its outgoing side, so that the count
      // stays exact.
      if (lines.size() == count) break;
      line.account_id = other;
      line.cents = cents;
      line.payee = "ONLINE TRANSFER FROM CHECKING";
    } else {
      line.account_id = shape.accounts[account(rng)];
      // The added cent keeps the amount above zero even when the draw rounds to 0.
      const auto cents = static_cast<std::int64_t>(std::llround(dollars(rng) * 100.0)) + 1;
      const bool refund = kind < 7;
      line.cents = refund ? cents : -cents;
      const std::string_view name = kMerchants[merchant(rng)];
      line.payee = percent(rng) < 40
                       ? fmt::format("{}{} #{:04}", kChannels[channel(rng)], name, store(rng))
                       : fmt::format("{}{}", kChannels[channel(rng)], name);
      if (refund) line.memo = "REFUND";
      if (percent(rng) < 30) line.category = std::string(kCategories[category(rng)]);
    }
    lines.push_back(std::move(line));
  }
  // Stable, so lines of one day stay in the order drawn and a transfer's outgoing side comes
  // before its incoming one.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const NewTxn& a, const NewTxn& b) { return a.day < b.day; });
  return lines;
}

std::string amount_text(fin_core::Cents cents) {
  const bool negative = cents < 0;
  // Negating as unsigned also holds for the lowest value, which has no positive counterpart. The
  // sign is written apart because -5 / 100 is 0 and would lose it: -5 gives "-0.05".
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  return fmt::format("{}{}.{:02}", negative ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string ofx_text(const std::vector<NewTxn>& lines) {
  std::string text =
      "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS>"
      "<BANKTRANLIST>\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NewTxn& line = lines[i];
    // The slices below pick the digits out of a YYYY-MM-DD date: 2025-03-09 becomes 20250309.
    const std::string day = fin_core::format_day(line.day);
    text +=
        fmt::format("<STMTTRN><TRNTYPE>{}<DTPOSTED>{}{}{}<TRNAMT>{}<FITID>{}<NAME>{}{}</STMTTRN>\n",
                    line.cents < 0 ? "DEBIT" : "CREDIT", day.substr(0, 4), day.substr(5, 2),
                    day.substr(8, 2), amount_text(line.cents), i + 1, line.payee,
                    line.memo.empty() ? std::string() : "<MEMO>" + line.memo);
  }
  return text +
         "</BANKTRANLIST><LEDGERBAL><BALAMT>0.00<DTASOF>20251231</LEDGERBAL></STMTRS>"
         "</STMTTRNRS></BANKMSGSRSV1></OFX>\n";
}

namespace {

void push_csv_cell(std::string& text, std::string_view cell) {
  // Quotes inside a quoted cell are doubled: 5" pipe becomes "5"" pipe".
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    text += cell;
    return;
  }
  text.push_back('"');
  for (const char c : cell) {
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
}

}  // namespace

std::string csv_text(const std::vector<NewTxn>& lines) {
  std::string text = "Date,Description,Memo,Amount\n";
  text.reserve(lines.size() * 64);
  for (const NewTxn& line : lines) {
    text += fin_core::format_day(line.day);
    text.push_back(',');
    push_csv_cell(text, line.payee);
    text.push_back(',');
    push_csv_cell(text, line.memo);
    text.push_back(',');
    text += amount_text(line.cents);
    text.push_back('\n');
  }
  return text;
}

void fill_page_books(fin_db::DbConnection& db, std::size_t count) {
  // Allows 256 MiB of page cache for the import and updates. The last statement lowers it to 2,000
  // KiB, so later work on this connection runs without the large one.
  exec(db, "PRAGMA cache_size = -262144");
  const auto lines = statement_lines(21, count, StatementShape{bench_accounts()});
  if (auto done = fin_db::ledger::import_txns(db, lines); !done) fail(done.error().text());
  // Marks go by the remainder of the id, and a row can carry several: id 403 = 13 * 31 gets a note
  // and a side. A split row gets one part holding its whole amount.
  exec(db,
       "BEGIN;"
       "UPDATE txn SET refund = 1 WHERE memo = 'REFUND';"
       "UPDATE txn SET hidden = 1 WHERE id % 97 = 0;"
       "UPDATE txn SET note = 'kept', tags = 'home,tax' WHERE id % 13 = 0;"
       "UPDATE txn SET merchant = 'Corner shop' WHERE id % 41 = 0;"
       "UPDATE txn SET side = 'business' WHERE id % 31 = 0;"
       "UPDATE txn SET owner = 'joint' WHERE id % 53 = 0;"
       "INSERT INTO category(name, kind) VALUES ('Bench split', 'expense');"
       "INSERT INTO split(txn_id, category_id, cents) SELECT id, "
       "(SELECT id FROM category WHERE name = 'Bench split'), cents FROM txn WHERE id % 50 = 7;"
       "COMMIT;");
  exec(db, "PRAGMA cache_size = -2000");
}

}  // namespace vantry_bench
