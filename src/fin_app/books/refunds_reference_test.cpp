// The refund classifier against the plain form of its rules: every money-in line walks back
// through all lines of its account, comparing payee texts one pair at a time, and asks the store
// for the closed months at every refund. Both run on identical seeded random books and must
// leave exactly the same marks, sides, categories and counts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/splits.h"
#include "fin_core/text.h"
#include "fin_db/dupes.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::Side;
using fin_db::SideSource;
using fin_db::ledger::Txn;

// ---- The reference: the classifier's rules read word by word, nothing kept between lines ----

bool reference_income(const App& app, const std::optional<std::string>& category) {
  if (!category) return false;
  if (*category == "Transfer") return true;
  const std::string folded = fin_core::text::ascii_lowercase(*category);
  auto names = fin_ledger::rules::income_categories(app.rules());
  for (std::string_view fixed :
       {"Income", "Salary", "Wages", "Interest", "Dividends", "Pension", "Social Security"}) {
    names.emplace_back(fixed);
  }
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return fin_core::text::ascii_lowercase(name) == folded;
  });
}

template <class Fits>
const Txn* reference_purchase(const std::vector<Txn>& lines, const Txn& refund,
                              const std::unordered_set<std::int64_t>& netted, Fits&& fits) {
  const Txn* best = nullptr;
  for (const Txn& p : lines) {
    if (p.account_id != refund.account_id || netted.contains(p.id)) continue;
    if (p.category == "Transfer") continue;
    if (p.day > refund.day || fin_core::days_between(p.day, refund.day) > 120) continue;
    if (fin_core::text::trim(p.payee).empty()) continue;
    // The amount first: both must hold, and the payee comparison is the dear one.
    if (!fits(p) || !fin_db::dupes::payees_match(p.payee, refund.payee)) continue;
    if (best == nullptr || p.day > best->day || (p.day == best->day && p.id > best->id)) best = &p;
  }
  return best;
}

std::optional<Side> reference_side(const std::unordered_map<std::int64_t, Side>& sides,
                                   std::int64_t id) {
  const auto found = sides.find(id);
  return found != sides.end() ? std::optional<Side>(found->second) : std::nullopt;
}

std::expected<std::uint64_t, std::string> reference_classify(App& app) {
  auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db, business::far_past_date(),
                                                                      business::far_last_date()));
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db));
  std::unordered_set<std::int64_t> netted(netted_list.begin(), netted_list.end());
  const auto candidate = [&](const Txn& line) {
    return line.cents > 0 && !netted.contains(line.id) && !reference_income(app, line.category);
  };

  std::vector<std::int64_t> new_netted;
  for (const Txn& line : lines) {
    if (!candidate(line)) continue;
    const Txn* p = reference_purchase(lines, line, netted,
                                      [&](const Txn& q) { return q.cents + line.cents == 0; });
    if (p == nullptr) continue;
    netted.insert(p->id);
    netted.insert(line.id);
    new_netted.push_back(p->id);
    new_netted.push_back(line.id);
  }
  if (!new_netted.empty()) APP_TRY(fin_db::ledger::set_netted(db, new_netted, true));

  APP_ASSIGN_OR_RETURN(const auto refund_list, fin_db::ledger::refund_ids(db));
  const std::unordered_set<std::int64_t> refunds(refund_list.begin(), refund_list.end());
  APP_ASSIGN_OR_RETURN(const auto sides, fin_db::sides::txn_sides(db));
  APP_ASSIGN_OR_RETURN(const auto sources, fin_db::sides::txn_side_sources(db));
  std::unordered_map<std::int64_t, std::uint64_t> remaining;
  const auto left_of = [&](const Txn& p) {
    return remaining.contains(p.id) ? remaining.at(p.id)
                                    : std::uint64_t{0} - static_cast<std::uint64_t>(p.cents);
  };
  std::vector<std::int64_t> new_refunds;
  for (const Txn& line : lines) {
    if (!candidate(line)) continue;
    const auto amount = static_cast<std::uint64_t>(line.cents);
    const Txn* p = reference_purchase(
        lines, line, netted, [&](const Txn& q) { return q.cents < 0 && left_of(q) >= amount; });
    if (p == nullptr) continue;
    remaining[p->id] = left_of(*p) - amount;
    APP_ASSIGN_OR_RETURN(const bool closed, app.is_month_closed(line.day));
    const auto line_side = reference_side(sides, line.id);
    const bool by_hand = line_side && !sources.contains(line.id);
    const auto purchase_side = reference_side(sides, p->id);
    if (!closed && !by_hand && line_side != purchase_side) {
      APP_TRY(fin_db::sides::set_txn_side_by(db, line.id, purchase_side, SideSource::Refund));
    }
    if (refunds.contains(line.id)) continue;
    new_refunds.push_back(line.id);
    if (!line.category && !closed && p->category) {
      APP_TRY(fin_db::ledger::set_category(db, line.id, *p->category));
    }
  }
  if (!new_refunds.empty()) APP_TRY(fin_db::ledger::set_refund(db, new_refunds, true));
  return new_netted.size() + new_refunds.size();
}

// ---- Seeded random books ------------------------------------------------------------------

// Payees that match each other in the ways the comparison knows (channel words, store
// numbers, shared first letters, shared words, sent against received), and some that do not.
constexpr std::array<std::string_view, 16> kPayees = {
    "MACYS",           "MACYS #0042",     "POS PURCHASE MACYS", "SQ *IKEA",         "IKEA 1234",
    "AMZN Mktp US",    "AMAZON MKTPLACE", "Café Olé",           "CAFE OLE",         "ZELLE TO 5551",
    "ZELLE FROM 5551", "ZELLE 5552",      "HOME DEPOT",         "DEPOT HOME GOODS", "  ",
    "寿司 新宿"};

constexpr std::array<std::string_view, 4> kAmountsOfPurchases = {"1000", "2500", "4000", "9999"};

struct Book {
  std::vector<std::int64_t> accounts;
  std::vector<std::int64_t> lines;
};

// The same seed builds the same book, ids included, in any App over a fresh store.
Book random_book(App& app, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const auto chance = [&](int percent) { return static_cast<int>(pick(100)) < percent; };
  const fin_core::Day first{std::chrono::year{2025}, std::chrono::May, std::chrono::day{1}};

  Book book;
  for (std::string_view name : {"Checking", "Card", "Savings"}) {
    book.accounts.push_back(add_account(app, name));
  }
  const std::vector<std::optional<std::string>> purchase_categories = {
      std::nullopt, std::nullopt, "Clothing", "Furniture", "Transfer", "Gifts"};
  const std::vector<std::optional<std::string>> money_in_categories = {
      std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Salary",
      "salary",     "DIVIDENDS",  "Transfer",   "Gifts",      "Refunds"};
  const std::size_t count = 150 + pick(150);
  std::vector<fin_core::Cents> purchases;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t account = book.accounts[chance(70) ? 0 : 1 + pick(2)];
    // Dense days, so that many purchases are in reach and some fall out of the window.
    const fin_core::Day day = fin_core::add_days(first, static_cast<int>(pick(300)));
    const std::string payee(kPayees[pick(kPayees.size())]);
    fin_core::Cents cents = 0;
    std::optional<std::string> category;
    if (chance(55) || purchases.empty()) {
      cents = chance(70) ? -std::stoll(std::string(kAmountsOfPurchases[pick(4)]))
                         : -static_cast<fin_core::Cents>(1 + pick(12000));
      purchases.push_back(cents);
      category = purchase_categories[pick(purchase_categories.size())];
    } else {
      // Money in: a purchase given back whole, a part of one, or more than any.
      const fin_core::Cents of = -purchases[pick(purchases.size())];
      cents = chance(40)   ? of
              : chance(80) ? static_cast<fin_core::Cents>(1 + pick(static_cast<std::size_t>(of)))
                           : of + 20000;
      category = money_in_categories[pick(money_in_categories.size())];
    }
    book.lines.push_back(add_line(app, account, fin_core::format_day(day), cents, payee, category));
  }

  auto& db = app.db();
  // Marks and sides from earlier runs, from the side rules and by hand.
  std::vector<std::int64_t> netted, refunds;
  for (const std::int64_t id : book.lines) {
    if (chance(4)) netted.push_back(id);
    if (chance(4)) refunds.push_back(id);
    const int side = static_cast<int>(pick(10));
    const Side chosen = chance(50) ? Side::Business : Side::Personal;
    if (side == 0) {
      EXPECT_TRUE(fin_db::sides::set_txn_side(db, id, chosen).has_value());
    }
    if (side == 1) {
      EXPECT_TRUE(fin_db::sides::set_txn_side_by(db, id, chosen, SideSource::Rule).has_value());
    }
    if (side == 2) {
      EXPECT_TRUE(fin_db::sides::set_txn_side_by(db, id, chosen, SideSource::Refund).has_value());
    }
  }
  EXPECT_TRUE(fin_db::ledger::set_netted(db, netted, true).has_value());
  EXPECT_TRUE(fin_db::ledger::set_refund(db, refunds, true).has_value());

  // A few purchases split in two; the parts carry their own categories and sides.
  for (std::size_t n = 0; n < 5; ++n) {
    const std::int64_t id = book.lines[pick(book.lines.size())];
    const Txn line = fin_db::ledger::txn_by_id(db, id).value();
    if (line.cents > -2 || line.category == "Transfer") continue;
    const fin_core::Cents half = line.cents / 2;
    const auto split = app.check_split(
        id, {SplitPart{"Groceries", half, "business"}, SplitPart{"Home", line.cents - half, {}}});
    EXPECT_TRUE(split.has_value()) << split.error();
  }

  // Two closed months in the middle of the book.
  const auto month = [&](int offset) {
    const fin_core::Day day = fin_core::add_days(first, offset);
    return fin_core::format_month(fin_core::Month{day.year(), day.month()});
  };
  put_setting(app, "closed_months",
              fmt::format(R"(["{}","{}"])", month(static_cast<int>(30 * (1 + pick(4)))),
                          month(static_cast<int>(30 * (5 + pick(4))))));
  return book;
}

// Everything the classifier may write, line by line, and the categories it may create.
struct LineState {
  bool netted = false;
  bool refund = false;
  std::optional<std::string> category;
  std::optional<std::string> side;
  std::optional<std::string> side_source;
  bool operator==(const LineState&) const = default;
};

struct BookState {
  std::map<std::int64_t, LineState> lines;
  std::vector<std::string> categories;  // name and kind
  bool operator==(const BookState&) const = default;
};

BookState state_of(App& app) {
  auto& db = app.db();
  BookState state;
  const auto flags = fin_db::ledger::netted_refund_flags(db).value();
  const auto sides = fin_db::sides::txn_sides(db).value();
  const auto sources = fin_db::sides::txn_side_sources(db).value();
  const auto lines =
      fin_db::ledger::txns_between(db, business::far_past_date(), business::far_last_date())
          .value();
  for (const Txn& line : lines) {
    LineState& s = state.lines[line.id];
    if (const auto f = flags.find(line.id); f != flags.end()) {
      s.netted = f->second.netted;
      s.refund = f->second.refund;
    }
    s.category = line.category;
    if (const auto f = sides.find(line.id); f != sides.end())
      s.side = std::string(f->second.text());
    if (const auto f = sources.find(line.id); f != sources.end()) {
      s.side_source = std::string(f->second.text());
    }
  }
  const auto categories = fin_db::ledger::categories_with_use(db).value();
  for (const auto& use : categories) {
    state.categories.push_back(use.name + "|" + use.kind);
  }
  return state;
}

// How much the book gave the classifier to do, so the test shows the seeds reach every rule.
struct Reached {
  std::size_t netted = 0, refunds = 0, sides = 0, categories = 0;
};

TEST(RefundsReferenceTest, SameMarksAsThePlainRulesOnRandomBooks) {
  Reached reached;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    App fast = app_over(prepared_db());
    App plain = app_over(prepared_db());
    const Book book = random_book(fast, seed);
    ASSERT_EQ(random_book(plain, seed).lines, book.lines);
    const BookState before = state_of(plain);
    ASSERT_EQ(state_of(fast), before);

    // The second run finds nothing new but still brings refunds' sides in line; a hand-set side
    // on a purchase between runs must carry over the same way.
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(fmt::format("run {}", run));
      const auto want = reference_classify(plain);
      const auto got = fast.classify_refunds();
      ASSERT_EQ(got, want);
      const BookState after = state_of(plain);
      ASSERT_EQ(state_of(fast), after);
      if (run == 0) {
        for (const auto& [id, line] : after.lines) {
          const LineState& was = before.lines.at(id);
          reached.netted += line.netted && !was.netted;
          reached.refunds += line.refund && !was.refund;
          reached.sides += line.side_source != was.side_source || line.side != was.side;
          reached.categories += line.category != was.category;
        }
      }
      if (run == 1) {
        for (App* app : {&fast, &plain}) {
          for (std::size_t i = 0; i < book.lines.size(); i += 7) {
            ASSERT_TRUE(
                fin_db::sides::set_txn_side(app->db(), book.lines[i], Side::Business).has_value());
          }
        }
      }
    }
  }
  EXPECT_GT(reached.netted, 200u);
  EXPECT_GT(reached.refunds, 100u);
  EXPECT_GT(reached.sides, 20u);
  EXPECT_GT(reached.categories, 20u);
}

// Money in that no purchase can match, over and over in one account, among refunds that do:
// the classifier stops walking back for a payee once it has seen that none of the account's
// purchases can match it, and must still leave what the plain rules leave, over the whole
// ledger and then over the days a later statement changed.
TEST(RefundsReferenceTest, SameMarksWhenMuchMoneyInMatchesNoPurchase) {
  const fin_core::Day first{std::chrono::year{2025}, std::chrono::January, std::chrono::day{1}};
  App fast = app_over(prepared_db());
  App plain = app_over(prepared_db());
  const std::int64_t account = add_account(fast, "Checking");
  ASSERT_EQ(add_account(plain, "Checking"), account);
  // Line i on the day `day(i)` days after the first: a purchase every 150 lines, money in of
  // the same payees every 10, half of it more than any purchase (so that those payees' walks
  // run long too) and half a part of one, and in between payroll and transfers in.
  const auto add_lines = [&](int from, int to, auto&& day) {
    for (App* app : {&fast, &plain}) {
      for (int i = from; i < to; ++i) {
        const std::string on = fin_core::format_day(fin_core::add_days(first, day(i)));
        if (i % 150 == 0) {
          add_line(*app, account, on, -(1000 + 700 * (i % 13)),
                   kPayees[static_cast<std::size_t>(i / 150) % 4]);
        } else if (i % 10 == 0) {
          add_line(*app, account, on, (i / 10) % 2 == 0 ? 1 + (i * 37) % 1500 : 20000 + i,
                   kPayees[static_cast<std::size_t>(i / 20) % 4]);
        } else {
          add_line(*app, account, on, 1 + (i * 37) % 9000,
                   i % 2 == 0 ? "ACME PAYROLL" : "ONLINE TRANSFER FROM CHECKING");
        }
      }
    }
  };
  add_lines(0, 2000, [](int i) { return i % 400; });
  auto want = reference_classify(plain);
  ASSERT_EQ(fast.classify_refunds(), want);
  ASSERT_GT(*want, 10u);
  ASSERT_EQ(state_of(fast), state_of(plain));

  add_lines(2000, 2400, [](int i) { return 370 + i % 30; });
  want = reference_classify(plain);
  ASSERT_EQ(fast.classify_refunds(ChangedLines{
                fin_core::add_days(first, 370), fin_core::add_days(first, 399), {account}}),
            want);
  ASSERT_EQ(state_of(fast), state_of(plain));
}

// Many purchases of a few amounts, of many payees, in one account, and money in of exactly those
// amounts: each full refund's search passes many purchases of its amount and other payees, and
// many are netted on the way. It must still net what the plain rules net (the latest purchase
// that fits), over the whole ledger and then over the days a later statement changed.
TEST(RefundsReferenceTest, SameMarksWhenManyPurchasesShareAnAmount) {
  const fin_core::Day first{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}};
  constexpr std::array<fin_core::Cents, 3> kAmounts = {1000, 2500, 4000};
  constexpr std::array<std::string_view, 4> kOthers = {"GROCER", "BAKERY", "FUEL STATION",
                                                       "PHARMACY"};
  for (std::uint64_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    App fast = app_over(prepared_db());
    App plain = app_over(prepared_db());
    const std::int64_t account = add_account(fast, "Checking");
    ASSERT_EQ(add_account(plain, "Checking"), account);
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // Lines on days from `from` to `to` after the first: three in four purchases, most of them
    // of shops that no money in comes from, the rest money in, mostly of the other purchases'
    // payees, else of payroll that no purchase matches.
    const auto add_lines = [&](int count, int from, int to) {
      for (int i = 0; i < count; ++i) {
        const std::string on = fin_core::format_day(
            fin_core::add_days(first, from + static_cast<int>(pick(static_cast<std::size_t>(
                                                 to - from + 1)))));
        const fin_core::Cents amount = kAmounts[pick(kAmounts.size())];
        const bool money_in = pick(4) == 0;
        std::string payee(kPayees[pick(kPayees.size())]);
        if (money_in && pick(8) == 0) payee = "ACME PAYROLL";
        if (!money_in && pick(100) < 85) payee = kOthers[pick(kOthers.size())];
        if (!money_in && pick(10) == 0) payee += fmt::format(" #{:04}", pick(10000));
        for (App* app : {&fast, &plain}) {
          add_line(*app, account, on, money_in ? amount : -amount, payee);
        }
      }
    };
    add_lines(2500, 0, 150);
    auto want = reference_classify(plain);
    ASSERT_EQ(fast.classify_refunds(), want);
    ASSERT_GT(*want, 100u);
    ASSERT_EQ(state_of(fast), state_of(plain));

    add_lines(400, 140, 170);
    want = reference_classify(plain);
    ASSERT_EQ(fast.classify_refunds(ChangedLines{
                  fin_core::add_days(first, 140), fin_core::add_days(first, 170), {account}}),
              want);
    ASSERT_EQ(state_of(fast), state_of(plain));
  }
}

TEST(RefundsReferenceTest, SameErrorAndSameWritesWhenClosedMonthsCannotBeRead) {
  for (std::uint64_t seed = 41; seed <= 44; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    App fast = app_over(prepared_db());
    App plain = app_over(prepared_db());
    random_book(fast, seed);
    random_book(plain, seed);
    put_setting(fast, "closed_months", "not json");
    put_setting(plain, "closed_months", "not json");
    const auto want = reference_classify(plain);
    ASSERT_FALSE(want.has_value());
    EXPECT_EQ(fast.classify_refunds(), want);
    EXPECT_EQ(state_of(fast), state_of(plain));
  }
}

}  // namespace
}  // namespace fin_app
