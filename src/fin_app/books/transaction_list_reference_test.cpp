// The transaction lists against their plain form: every per-line table read whole, every line
// of the range read, reversed, filtered and cut in memory. Both run on identical seeded random
// books and must give the same JSON text, byte for byte.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/app_try.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/smart_rules.h"
#include "fin_app/books/transactions.h"
#include "fin_app/lookups.h"
#include "fin_app/tags.h"
#include "fin_db/connection.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_db/visibility.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_db::ledger::Txn;

// The expected side of the comparison: it joins tables to lines with plain lookups, while
// transaction_views leaves filtering, order and limit to the ledger query. A new field or a
// changed fallback in view_of has to be made here too, or the JSON texts part.
std::expected<std::vector<TxnView>, std::string> reference_views(App& app, std::string_view from,
                                                                 std::string_view to,
                                                                 bool only_uncategorized,
                                                                 bool limited) {
  auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const auto accounts, fin_db::ledger::account_balances(db));
  APP_ASSIGN_OR_RETURN(const auto splits, fin_db::ledger::splits_with_side(db));
  APP_ASSIGN_OR_RETURN(const auto notes, fin_db::ledger::notes_and_tags(db));
  APP_ASSIGN_OR_RETURN(const auto netted_list, fin_db::ledger::netted_ids(db));
  APP_ASSIGN_OR_RETURN(const auto refund_list, fin_db::ledger::refund_ids(db));
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db));
  APP_ASSIGN_OR_RETURN(const auto own_sides, fin_db::sides::txn_sides(db));
  APP_ASSIGN_OR_RETURN(const auto sources, fin_db::sides::txn_side_sources(db));
  APP_ASSIGN_OR_RETURN(const auto owners, app.owner_index());
  APP_ASSIGN_OR_RETURN(const auto merchants, fin_db::ledger::merchant_overrides(db));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(db));
  APP_ASSIGN_OR_RETURN(const auto manual_list, fin_db::ledger::manual_txn_ids(db));
  APP_ASSIGN_OR_RETURN(const auto private_list, fin_db::visibility::private_txn_ids(db));
  const std::unordered_set<std::int64_t> netted(netted_list.begin(), netted_list.end());
  const std::unordered_set<std::int64_t> refunds(refund_list.begin(), refund_list.end());
  const std::unordered_set<std::int64_t> manual(manual_list.begin(), manual_list.end());
  const std::unordered_set<std::int64_t> privates(private_list.begin(), private_list.end());

  APP_ASSIGN_OR_RETURN(const auto first, read_day_argument(from));
  APP_ASSIGN_OR_RETURN(const auto last, read_day_argument(to));
  std::vector<Txn> lines;
  // A range whose first day is after its last gives an empty list, not an error.
  if (first <= last) {
    APP_ASSIGN_OR_RETURN(lines, fin_db::ledger::txns_between(db, first, last));
  }
  // Reversing the whole list also flips the lines of one day, so the later of two such lines in
  // the ledger's order comes first.
  std::reverse(lines.begin(), lines.end());
  if (only_uncategorized) std::erase_if(lines, [](const Txn& l) { return l.category.has_value(); });
  // The cut comes after the filter, so the limit counts uncategorised lines when only those are
  // asked for; the other way round, categorised lines would use up places. As the list is already
  // reversed, the oldest lines are the ones dropped.
  if (limited && lines.size() > kMaxListedLines) lines.resize(kMaxListedLines);

  std::vector<TxnView> views;
  for (const Txn& line : lines) {
    TxnView view;
    view.id = line.id;
    view.day = fin_core::format_day(line.day);
    view.payee = line.payee;
    view.memo = line.memo;
    view.amount_cents = line.cents;
    view.category = line.category;
    for (const auto& account : accounts) {
      // An account missing from the balances leaves the name empty, as view_of does for one that
      // is not open.
      if (account.id == line.account_id) view.account = account.name;
    }
    if (auto n = notes.find(line.id); n != notes.end()) {
      view.note = n->second.note;
      view.tags = clean_tag_list(n->second.tags);
    }
    if (auto s = splits.find(line.id); s != splits.end()) {
      for (const auto& part : s->second) {
        view.splits.push_back(
            {part.category, part.cents,
             part.side ? std::optional<std::string>(part.side->text()) : std::nullopt});
      }
    }
    // Mind the names: refunded comes from the netted mark, and partial_refund from the refund
    // mark.
    view.refunded = netted.contains(line.id);
    view.partial_refund = refunds.contains(line.id);
    // The line's own side wins, then the account's, then personal. A side counts as set by hand
    // only when the line has one and no source is recorded for it, so a side taken from the
    // account does not.
    if (auto own = own_sides.find(line.id); own != own_sides.end()) {
      view.side = own->second.text();
      view.side_by_hand = !sources.contains(line.id);
    } else if (auto account = account_sides.find(line.account_id); account != account_sides.end()) {
      view.side = account->second.text();
    } else {
      view.side = "personal";
    }
    view.owner = owners.account_owner(line.id, line.account_id).value_or("joint");
    // The owner may come from the account or fall back to joint; this flag is true only when the
    // line has an owner entry of its own.
    view.owner_by_hand = owners.line_owners.contains(line.id);
    if (auto m = merchants.find(line.id); m != merchants.end()) view.merchant = m->second;
    view.hidden = hidden.contains(line.id);
    view.by_hand = manual.contains(line.id);
    view.is_private = privates.contains(line.id);
    views.push_back(std::move(view));
  }
  return views;
}

class TransactionListReferenceTest : public AppTest {
 protected:
  // Random books over two years: three open accounts and a closed one, lines imported and typed
  // by hand (many on one day, so ids break ties), and every per-line mark the list shows.
  void seed(std::uint64_t seed, int count) {
    auto& db = app.db();
    put_setting("household", household_text_with({{"P-1", "Ana"}, {"P-2", "Ben"}}));
    // The position in this list decides an account's marks: 0 belongs to P-1, 1 is business, 2 has
    // an owner outside the household, and 3 is closed at the end.
    const std::vector<std::int64_t> accounts{add_account("Checking"), add_account("Card", "credit"),
                                             add_account("Savings", "savings"),
                                             add_account("Old", "checking")};
    ASSERT_TRUE(db.execute("UPDATE account SET side='business' WHERE id=?1", {accounts[1]}));
    ASSERT_TRUE(db.execute("UPDATE account SET owner='P-1' WHERE id=?1", {accounts[0]}));
    ASSERT_TRUE(db.execute("UPDATE account SET owner='P-9' WHERE id=?1", {accounts[2]}));
    std::mt19937_64 rng(seed);
    // Gives 0 to n - 1, so n must be above zero. The engine's output for a seed is fixed by the
    // standard, while the results of the library's distributions are not.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::vector<std::string> categories{"Groceries", "Fuel", "Transfer", "Salary"};
    std::vector<fin_db::ledger::NewTxn> rows;
    for (int i = 0; i < count; ++i) {
      fin_db::ledger::NewTxn row;
      row.account_id = accounts[static_cast<std::size_t>(pick(4))];
      // About one line in ten lands on day 200, 2024-07-19, which the list test asks for alone;
      // the rest spread from 2024-01-01 to 2025-12-30.
      row.day = fin_core::add_days(
          fin_core::Day{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}},
          pick(10) == 0 ? 200 : pick(730));
      row.cents = (pick(2) == 0 ? -1 : 1) * (100 + pick(50'000));
      row.payee = fmt::format("Shop {}", pick(40));
      row.memo = pick(5) == 0 ? "memo" : "";
      if (pick(3) != 0) row.category = categories[static_cast<std::size_t>(pick(4))];
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(fin_db::ledger::import_txns(db, rows));
    for (int i = 0; i < count / 10; ++i) {
      // A typed line shares day, account and amount with an imported one, so the day alone cannot
      // tell their order.
      fin_db::ledger::NewTxn typed = rows[static_cast<std::size_t>(i)];
      typed.payee = "Typed";
      ASSERT_TRUE(fin_db::ledger::insert_manual_txn(db, typed));
    }
    // The order of these updates matters where divisors meet. Id 30 gets business from the fives,
    // then personal by rule from the sixes; id 104 gets P-2, then joint. Id 85 is business with a
    // source, so it must not show as set by hand, and id 17 has a source but no side, so the
    // account's side applies. The untidy tags text puts the cleaning of tags to work.
    const std::vector<std::string> marks{
        "UPDATE txn SET note='n', tags=' Home, TAX ,,' WHERE id % 7 = 0",
        "UPDATE txn SET tags='solo' WHERE id % 11 = 0",
        "UPDATE txn SET merchant='Corner' WHERE id % 9 = 0",
        "UPDATE txn SET merchant='' WHERE id % 23 = 0",
        "UPDATE txn SET side='business' WHERE id % 5 = 0",
        "UPDATE txn SET side='personal', side_by='rule' WHERE id % 6 = 0",
        "UPDATE txn SET side_by='refund' WHERE id % 17 = 0",
        "UPDATE txn SET owner='P-2' WHERE id % 8 = 0",
        "UPDATE txn SET owner='joint' WHERE id % 13 = 0",
        "UPDATE txn SET owner='P-7' WHERE id % 19 = 0",
        "UPDATE txn SET hidden=1 WHERE id % 10 = 0",
        "UPDATE txn SET netted=1 WHERE id % 12 = 0",
        "UPDATE txn SET refund=1 WHERE id % 14 = 0",
        "UPDATE txn SET private=1 WHERE id % 15 = 0",
    };
    for (const auto& sql : marks) ASSERT_TRUE(db.execute(sql)) << sql;
    const std::int64_t groceries = add_category("Groceries");
    // Ids 3, 19, 35 and so on get two parts, one with a side and one without. Written straight to
    // the table, the parts add up to 3 cents, not to the line's amount; the views copy them as
    // stored.
    for (std::int64_t id = 3; id <= count; id += 16) {
      ASSERT_TRUE(
          db.execute("INSERT INTO split(txn_id, category_id, cents, side) VALUES "
                     "(?1,?2,1,'business'),(?1,?2,2,NULL)",
                     {id, groceries}));
    }
    // The views take a part's category, amount and side, so its owner must not show in either
    // list.
    ASSERT_TRUE(db.execute("UPDATE split SET owner='P-1' WHERE id % 3 = 0"));
    // Closed only after its lines are in, so the lists meet lines whose account has no name among
    // the open ones.
    ASSERT_TRUE(db.execute("UPDATE account SET closed=1 WHERE id=?1", {accounts[3]}));
  }
};

TEST_F(TransactionListReferenceTest, ListsMatchThePlainFormByteForByte) {
  seed(107, 1600);
  struct Case {
    std::string_view from;
    std::string_view to;
    bool only_uncategorized;
    bool limited;
  };
  // The whole range with each pair of flags, then the crowded day, an uncategorised stretch, a
  // range that runs backwards and one past the last line.
  const std::vector<Case> cases{
      {"2024-01-01", "2025-12-31", false, true},  {"2024-01-01", "2025-12-31", true, true},
      {"2024-01-01", "2025-12-31", false, false}, {"2024-01-01", "2025-12-31", true, false},
      {"2024-07-19", "2024-07-19", false, true},  {"2024-03-01", "2024-06-30", true, true},
      {"2025-06-01", "2024-06-01", false, true},  {"2030-01-01", "2030-12-31", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.from, c.to, c.only_uncategorized, c.limited));
    const auto want = reference_views(app, c.from, c.to, c.only_uncategorized, c.limited);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto got = app.transaction_views(c.from, c.to, c.only_uncategorized, c.limited);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(fin_json::json_to_text(*got), fin_json::json_to_text(*want));
  }
  // The limit binds on the seeded books.
  EXPECT_EQ(app.transactions("2024-01-01", "2025-12-31", false)->size(), kMaxListedLines);
}

// Flattens a line to one text, so a mismatch prints readably. A tilde stands for an absent value,
// which keeps a missing merchant apart from an empty one. A field added to RuleLine is compared
// only once it is added here.
std::string rule_line_text(const RuleLine& line) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", line.id,
                     fin_core::format_day(line.day), line.payee, line.owner, line.cents,
                     line.account_id, line.category.value_or("~"), line.note,
                     fmt::join(line.tags, ","), line.merchant.value_or("~"),
                     line.side.value_or("~"), line.hidden, line.split);
}

// The lines the smart rules run on after a mark, read for those lines only, against the same
// lines cut from every per-line table read whole; and their netted ones.
TEST_F(TransactionListReferenceTest, LinesAfterTheRulesMarkMatchTheWholeTables) {
  seed(71, 1200);
  auto& db = app.db();
  const auto rows = fin_db::ledger::txns_between(
      db, fin_core::Day{std::chrono::year{1900}, std::chrono::January, std::chrono::day{1}},
      fin_core::Day{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}});
  ASSERT_TRUE(rows.has_value());
  const auto notes = fin_db::ledger::notes_and_tags(db).value();
  const auto merchants = fin_db::ledger::merchant_overrides(db).value();
  const auto hidden = fin_db::ledger::hidden_ids(db).value();
  const auto split = fin_db::ledger::split_categories(db).value();
  const auto sides = fin_db::sides::txn_sides(db).value();
  const auto owners = app.owner_index().value();
  const auto netted = fin_db::ledger::netted_ids(db).value();
  // Mark 0 leaves nothing out, and 5000 lies beyond the 1,320 seeded lines, so both the full list
  // and the empty one are compared.
  for (const std::int64_t mark : {0, 7, 640, 1300, 5000}) {
    SCOPED_TRACE(fmt::format("after {}", mark));
    std::vector<std::string> want;
    for (const auto& line :
         collect_smart_rule_lines(*rows, mark, notes, merchants, hidden, split, sides, owners)) {
      want.push_back(rule_line_text(line));
    }
    const auto lines = app.smart_rule_lines(mark);
    ASSERT_TRUE(lines.has_value()) << lines.error();
    std::vector<std::string> got;
    for (const auto& line : *lines) got.push_back(rule_line_text(line));
    EXPECT_EQ(got, want);

    std::vector<std::int64_t> want_netted;
    // Strictly after: the line whose id equals the mark is left out.
    std::ranges::copy_if(netted, std::back_inserter(want_netted),
                         [&](std::int64_t id) { return id > mark; });
    auto got_netted = fin_db::ledger::netted_ids_after(db, mark).value();
    // Neither read is held to an order, so both are sorted first; the rule lines above are
    // compared in the order they come.
    std::ranges::sort(want_netted);
    std::ranges::sort(got_netted);
    EXPECT_EQ(got_netted, want_netted);
  }
}

}  // namespace
}  // namespace fin_app
