#include "support/statements.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <string_view>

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

constexpr std::array<std::string_view, 8> kChannels = {
    "", "", "POS PURCHASE ", "CHECKCARD ", "SQ *", "TST* ", "PAYPAL *", "ACH DEBIT "};

constexpr std::array<std::string_view, 6> kCategories = {"Groceries", "Fuel",      "Dining",
                                                         "Shopping",  "Utilities", "Travel"};

}  // namespace

std::vector<NewTxn> statement_lines(std::uint64_t seed, std::size_t count,
                                    const StatementShape& shape) {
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
    const int kind = percent(rng);
    if (kind < 2) {  // salary
      line.account_id = checking;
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
      if (lines.size() == count) break;
      line.account_id = other;
      line.cents = cents;
      line.payee = "ONLINE TRANSFER FROM CHECKING";
    } else {
      line.account_id = shape.accounts[account(rng)];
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
  std::stable_sort(lines.begin(), lines.end(),
                   [](const NewTxn& a, const NewTxn& b) { return a.day < b.day; });
  return lines;
}

}  // namespace vantry_bench
