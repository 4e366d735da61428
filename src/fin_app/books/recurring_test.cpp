/*
 * Checks the recurring payee search in three ways: small hand-made ledgers with exact expected
 * lists, random ledgers on which App::recurring must equal a second search written out here, and
 * direct tests of the single steps. RecurringTest adds lines to a test App and reads the list
 * back; RecurringReferenceTest builds on it with seeded books and the comparison.
 * reference_recurring shares the cadence, median, amount and ordering steps with the real search,
 * so it can only reveal differences in reading, grouping and choosing the latest line. The step
 * tests at the end pin the shared rules with numbers.
 */
#include "fin_app/books/recurring.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/app_try.h"
#include "fin_app/books/spending_json.h"
#include "fin_app/dates.h"
#include "fin_core/text.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {
namespace {

using namespace test_support;
using fin_core::Day;

// Each helper works on the test's own app, so found() sees the lines that the test has added and
// marked so far.
class RecurringTest : public AppTest {
 protected:
  // Lines of one payee, the first on start and each next one gap days later.
  std::vector<std::int64_t> series(std::int64_t account, std::string_view start,
                                   const std::vector<std::int64_t>& gaps, fin_core::Cents cents,
                                   std::string_view payee,
                                   std::optional<std::string> category = std::nullopt) {
    // A list of n gaps makes n + 1 lines, and the ids come back in the order of the days. With
    // three gaps, index 3 is therefore the latest line, which lets a test mark exactly that one.
    Day day = fin_core::parse_day(start).value();
    std::vector<std::int64_t> ids{
        add_line(account, fin_core::format_day(day), cents, payee, category)};
    for (std::int64_t gap : gaps) {
      day = fin_core::add_days(day, gap);
      ids.push_back(add_line(account, fin_core::format_day(day), cents, payee, category));
    }
    return ids;
  }
  // The default range spans every date used in the hand-made ledgers, so a payee missing from the
  // list was turned down by a rule and not by the range.
  std::vector<RecurringPayee> found(std::string_view from = "2020-01-01",
                                    std::string_view to = "2030-12-31") {
    auto result = app.recurring(from, to);
    EXPECT_TRUE(result.has_value()) << result.error();
    // A failure is already recorded above; the empty list lets the test go on without reading a
    // value that is not there.
    return result.value_or(std::vector<RecurringPayee>{});
  }
  // Puts payee and cadence in one text, so a single comparison checks which payees were found,
  // their rhythm and their order.
  static std::vector<std::string> payees(const std::vector<RecurringPayee>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.payee + " " + p.cadence);
    return out;
  }
};

TEST_F(RecurringTest, MonthlySubscription) {
  const auto a = add_account("Checking");
  // The spellings differ in case and in their digits but share their words, so they form one
  // group. Only the latest line lacks a category, which shows that the entry takes its payee and
  // category from that line and does not fall back to an earlier one.
  add_line(a, "2026-01-03", -1599, "NETFLIX.COM 866-579-7172 CA", "Streaming");
  add_line(a, "2026-02-03", -1599, "Netflix.com 866-579-7172 CA", "Streaming");
  add_line(a, "2026-03-03", -1599, "NETFLIX.COM 866 CA");
  const auto list = found();
  ASSERT_EQ(list.size(), 1u);
  // The gaps are 31 and 28 days. The upper middle one, 31, is 1 away from 30, and 28 is 3 away
  // from 31, just within the monthly tolerance of 3. The yearly amount is 12 times -1599, and 30
  // days after 2026-03-03 is 2026-04-02, not the third of the month.
  EXPECT_EQ(list[0], (RecurringPayee{.payee = "NETFLIX.COM 866 CA",
                                     .cadence = "monthly",
                                     .typical_cents = -1599,
                                     .times_seen = 3,
                                     .last_seen = "2026-03-03",
                                     .next_expected = "2026-04-02",
                                     .yearly_cents = -19188,
                                     .side = "personal",
                                     .category = std::nullopt}));
  // The reply form leaves out the missing category; the assistant's value form orders by key.
  EXPECT_EQ(fin_json::json_to_text(list),
            R"([{"payee":"NETFLIX.COM 866 CA","cadence":"monthly","typicalCents":-1599,)"
            R"("timesSeen":3,"lastSeen":"2026-03-03","nextExpected":"2026-04-02",)"
            R"("yearlyCents":-19188,"side":"personal"}])");
  EXPECT_EQ(fin_json::json_value_to_string(fin_json::json_to_value(list[0])),
            R"({"cadence":"monthly","lastSeen":"2026-03-03","nextExpected":"2026-04-02",)"
            R"("payee":"NETFLIX.COM 866 CA","side":"personal","timesSeen":3,)"
            R"("typicalCents":-1599,"yearlyCents":-19188})");
  // The range decides which lines count.
  EXPECT_TRUE(found("2026-01-04", "2026-12-31").empty());
  // A range that ends before it starts is no error here; it just holds no lines.
  EXPECT_TRUE(found("2026-12-31", "2026-01-01").empty());
}

TEST_F(RecurringTest, RhythmsAndAmounts) {
  const auto a = add_account("Checking");
  // Two lines give one gap, and a group needs at least three lines.
  series(a, "2025-01-05", {30}, -5000, "TWO ONLY");
  // The median gap is 7, but only two of the three gaps lie near it; 2 * 4 is less than 3 * 3, so
  // the rhythm is not steady enough.
  series(a, "2025-01-05", {7, 7, 21}, -800, "UNEVEN WEEKS");
  series(a, "2025-01-05", {28, 31, 30, 31}, -12000, "STEADY RENT", "Rent");
  // 44 is nearest to 30, yet 14 days away from it, far beyond the tolerance of 3. Perfectly even
  // gaps are not enough when they fit no cadence.
  series(a, "2025-01-05", {44, 44, 44}, -3000, "EVERY 44 DAYS");
  series(a, "2025-01-05", {7, 7, 7}, -1000, "WEEKLY BOX");
  series(a, "2025-01-05", {14, 15, 13}, 250000, "ACME PAYROLL");
  // The median of two gaps is the larger one, 92, which is 1 from 91 and well within the quarterly
  // tolerance of 11.
  series(a, "2025-01-05", {91, 92}, -45000, "QUARTERLY TAX");
  series(a, "2023-01-05", {365, 366}, -9900, "YEARLY CLUB");
  // -100, -100, -100, -200: typical -100, three of four near it.
  const auto gym = series(a, "2025-01-10", {30, 30, 30}, -100, "CITY GYM");
  // The fourth gym line gives way to one of -200 on the same day. If the hidden line still
  // counted, the payee would be seen five times instead of the four expected below.
  ASSERT_TRUE(fin_db::ledger::set_hidden(app.db(), gym[3], true).has_value());
  add_line(a, "2025-04-10", -200, "CITY GYM");
  // Two of four far from typical: not steady in amount.
  series(a, "2025-01-12", {30}, -1000, "POWER CO");
  // This series starts 30 days after the last -1000 line, so the rhythm is evenly monthly. The
  // sorted amounts are -3000, -3000, -1000, -1000 with -1000 as typical; two of four lie near it,
  // and 2 * 4 is less than 4 * 3.
  series(a, "2025-03-13", {30}, -3000, "POWER CO");

  const auto list = found();
  // Ordered by the size of the yearly amount whatever its sign: 6,500,000, then 180,000, 144,000,
  // 52,000, 9,900 and 1,200.
  EXPECT_EQ(payees(list),
            (std::vector<std::string>{"ACME PAYROLL every two weeks", "QUARTERLY TAX quarterly",
                                      "STEADY RENT monthly", "WEEKLY BOX weekly",
                                      "YEARLY CLUB yearly", "CITY GYM monthly"}));
  ASSERT_EQ(list.size(), 6u);
  // 26 times 250,000, as a rhythm of two weeks counts 26 times a year.
  EXPECT_EQ(list[0].yearly_cents, 6'500'000);
  EXPECT_EQ(list[0].next_expected, "2025-03-02");  // 14 days after the last
  EXPECT_EQ(list[1].next_expected, "2025-10-06");  // 91 days after 2025-07-07
  EXPECT_EQ(list[1].yearly_cents, -180'000);
  EXPECT_EQ(list[2].typical_cents, -12000);
  EXPECT_EQ(list[2].times_seen, 5u);
  EXPECT_EQ(list[2].category, "Rent");
  EXPECT_EQ(list[4].next_expected, "2026-01-05");  // 365 days after 2025-01-05
  // The sorted amounts are -200, -100, -100, -100, and the one at index 2 is -100. Three of four
  // near it just meets the limit, since 3 * 4 is not less than 4 * 3.
  EXPECT_EQ(list[5].typical_cents, -100);
  EXPECT_EQ(list[5].times_seen, 4u);
  EXPECT_EQ(list[5].yearly_cents, -1200);
}

TEST_F(RecurringTest, GroupsKindsAndExclusions) {
  const auto a = add_account("Checking");
  const auto shop = add_account("Shop card");
  // Lines on this account without a side of their own count as business.
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), shop, fin_db::Side::Business).has_value());

  // One key, money out and money in: two entries. Store numbers do not split a group.
  series(a, "2025-01-01", {30, 30}, -2500, "SQ *BLUE BOTTLE #1234 OAK");
  // These three lines are also 30 days apart but lie between the payments. Mixed into one group
  // they would break the monthly rhythm; kept apart by sign, each direction has its own.
  add_line(a, "2025-01-15", 2500, "Sq *Blue Bottle #9876 Oakland");
  add_line(a, "2025-02-14", 2500, "Sq *Blue Bottle #9876 Oakland");
  add_line(a, "2025-03-16", 2500, "SQ *BLUE BOTTLE #1 OAK");
  // Business by its account; the latest line's own side wins.
  series(shop, "2025-01-20", {30, 30}, -4000, "HOSTING CO");
  const auto tools = series(shop, "2025-01-21", {30, 30}, -700, "TOOLS APP");
  // Index 2 is the latest of the three lines. Its own side beats the account's, and the two
  // earlier lines, which would give business, have no say.
  ASSERT_TRUE(fin_db::sides::set_txn_side(app.db(), tools[2], fin_db::Side::Personal).has_value());

  // Each of these has one line left out, which leaves two.
  const auto hidden = series(a, "2025-01-02", {30, 30}, -900, "HIDDEN ONE");
  ASSERT_TRUE(fin_db::ledger::set_hidden(app.db(), hidden[1], true).has_value());
  const auto netted = series(a, "2025-01-02", {30, 30}, -900, "NETTED ONE");
  ASSERT_TRUE(fin_db::ledger::set_netted(app.db(), {netted[0]}, true).has_value());
  const auto refund = series(a, "2025-01-02", {30, 30}, 900, "REFUND ONE");
  ASSERT_TRUE(fin_db::ledger::set_refund(app.db(), {refund[2]}, true).has_value());
  series(a, "2025-01-02", {30}, -900, "TRANSFER ONE");
  // 2025-03-03 is 30 days after the second line, so this one would complete a monthly rhythm if
  // the category did not take it out.
  add_line(a, "2025-03-03", -900, "TRANSFER ONE", "Transfer");
  series(a, "2025-01-02", {30}, -900, "ZERO ONE");
  add_line(a, "2025-03-03", 0, "ZERO ONE");
  // A payee without words is never grouped.
  series(a, "2025-01-02", {30, 30}, -900, "#123 456");
  // "Transfers" is not the Transfer category.
  series(a, "2025-01-04", {30, 30}, -300, "SAVINGS PLAN", "Transfers");

  const auto list = found();
  // The yearly sizes are 48,000, twice 30,000, 8,400 and 3,600. Between the two equal ones the
  // payee text decides: after "#1" a space sorts before the "2" of "#1234".
  EXPECT_EQ(payees(list),
            (std::vector<std::string>{"HOSTING CO monthly", "SQ *BLUE BOTTLE #1 OAK monthly",
                                      "SQ *BLUE BOTTLE #1234 OAK monthly", "TOOLS APP monthly",
                                      "SAVINGS PLAN monthly"}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].side, "business");
  EXPECT_EQ(list[1].typical_cents, 2500);  // money in, same size: payee order decides
  EXPECT_EQ(list[2].typical_cents, -2500);
  EXPECT_EQ(list[3].side, "personal");
  EXPECT_EQ(list[4].category, "Transfers");
}

TEST_F(RecurringTest, RefusesBadDaysFromFirst) {
  // Both texts are bad and the first one is reported, so the start is parsed before the end. The
  // message quotes the text untrimmed, hence the two spaces after the colon.
  EXPECT_EQ(app.recurring(" 2026-13-01", "nope").error(), "not a date:  2026-13-01");
  EXPECT_EQ(app.recurring(" 2026-01-01 ", "2026-02-30").error(), "not a date: 2026-02-30");
  // Blanks and a line break around a valid day are accepted.
  EXPECT_TRUE(app.recurring(" 2026-01-01 ", " 2026-02-28\n").has_value());
}

TEST_F(RecurringTest, StoreErrorIsItsText) {
  // Renaming the table makes a read inside the search fail. The failure has to come back as an
  // error text and not as an empty list, which would look like a ledger without recurring payees.
  ASSERT_TRUE(app.db().execute_batch("ALTER TABLE category RENAME TO category_gone;").has_value());
  const auto result = app.recurring("2026-01-01", "2026-12-31");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("database error: ")) << result.error();
}

// The search as it was first built: every line of the range read whole, the netted, refund,
// hidden and side lists of the whole store joined in memory, groups in a map, each sorted.
std::expected<std::vector<RecurringPayee>, std::string> reference_recurring(App& app,
                                                                            std::string_view from,
                                                                            std::string_view to) {
  // The reads stand in the order in which their errors would surface: the two days first, then the
  // lines, the marks and the sides.
  auto& db = app.db();
  APP_ASSIGN_OR_RETURN(const Day first, parse_trimmed_day(from));
  APP_ASSIGN_OR_RETURN(const Day last, parse_trimmed_day(to));
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db, first, last));
  std::unordered_set<std::int64_t> excluded;
  APP_ASSIGN_OR_RETURN(const auto netted, fin_db::ledger::netted_ids(db));
  APP_ASSIGN_OR_RETURN(const auto refunds, fin_db::ledger::refund_ids(db));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(db));
  // One set serves all three marks, because any one of them is enough to leave a line out.
  excluded.insert(netted.begin(), netted.end());
  excluded.insert(refunds.begin(), refunds.end());
  excluded.insert(hidden.begin(), hidden.end());
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db));
  APP_ASSIGN_OR_RETURN(const auto own_sides, fin_db::sides::txn_sides(db));

  // The flag is true for money in, and false sorts before true. The map therefore walks the words
  // in ascending order with money out first, which App::recurring has to imitate by sorting its
  // group numbers, as the final sort keeps equal entries in the order they arrive.
  std::map<std::pair<std::string, bool>, std::vector<recurring::Occurrence>> groups;
  for (const auto& line : lines) {
    std::string key = payee_words(line.payee);
    // A missing category compares unequal to "Transfer", so a line without one stays. The test is
    // exact: "transfer" and "Transfers" stay as well.
    if (key.empty() || line.cents == 0 || excluded.contains(line.id) ||
        line.category == "Transfer") {
      continue;
    }
    fin_db::Side side = fin_db::Side::Personal;
    // Own side first, then the account's, then Personal. It is worked out for each line here,
    // while App::recurring does so only for the latest line of a group it reports.
    if (auto own = own_sides.find(line.id); own != own_sides.end()) {
      side = own->second;
    } else if (auto account = account_sides.find(line.account_id); account != account_sides.end()) {
      side = account->second;
    }
    groups[{std::move(key), line.cents > 0}].push_back(
        {line.payee, line.cents, line.day, side, line.category});
  }

  std::vector<RecurringPayee> found;
  for (auto& [key, occurrences] : groups) {
    if (occurrences.size() < 3) continue;
    // The sort has to come before the gaps are taken and before back() is read as the latest line.
    // Being stable, it leaves lines of one day in the order read, so the last one read on the
    // latest day supplies payee, side and category.
    order_payee_occurrences(occurrences);
    std::vector<std::pair<Day, fin_core::Cents>> rhythm;
    for (const auto& o : occurrences) rhythm.emplace_back(o.day, o.cents);
    const auto cadence = recurring::detect_cadence(rhythm);
    if (!cadence) continue;
    const fin_core::Cents typical = recurring::median(group_amounts(occurrences));
    if (recurring::count_near_typical(occurrences, typical) * 4 < occurrences.size() * 3) continue;
    // The name comes from the same table, so the loop always finds it and the 0 is replaced.
    std::int64_t days = 0;
    for (const auto& c : recurring::kCadences) {
      if (c.name == cadence->first) days = c.days;
    }
    const recurring::Occurrence& latest = occurrences.back();
    found.push_back(RecurringPayee{
        .payee = latest.payee,
        .cadence = std::string(cadence->first),
        .typical_cents = typical,
        .times_seen = occurrences.size(),
        .last_seen = fin_core::format_day(latest.day),
        .next_expected = fin_core::format_day(fin_core::add_days(latest.day, days)),
        .yearly_cents = fin_core::money::saturating_mul(typical, cadence->second),
        .side = std::string(latest.side.text()),
        .category = latest.category,
    });
  }
  order_recurring_payees(found);
  return found;
}

// Adds random books and a comparison to the base fixture. Its helpers return void because the
// ASSERT macros of GoogleTest leave the function with a plain return; a failed one ends the
// helper, not the test that called it.
class RecurringReferenceTest : public RecurringTest {
 protected:
  // Random books over 2023-2025: payees repeating on every cadence with uneven gaps and
  // amounts, written in shuffled order (so ids do not follow days) under spellings that share
  // their words, among stray lines; zero amounts, the Transfer category and its look-alikes,
  // lines of one day, every exclusion mark and its near misses, own and account sides, splits.
  void seed(std::uint64_t seed) {
    auto& db = app.db();
    const std::vector<std::int64_t> accounts{add_account("Checking"), add_account("Card", "credit"),
                                             add_account("Savings", "savings")};
    ASSERT_TRUE(fin_db::sides::set_account_side(db, accounts[1], fin_db::Side::Business));
    // The fixed seed repeats the same numbers on every run. The remainder is used because the
    // results of the standard distributions may differ between libraries, while the generator's
    // numbers may not. pick(n) gives 0 to n - 1 and needs n above zero.
    std::mt19937_64 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The spellings in one row are meant to share their words, and the row with "#123 456" and the
    // empty text has none, so it forms a group only when an owner word stands before it.
    const std::vector<std::vector<std::string>> payees{
        {"NETFLIX.COM 866-579-7172 CA", "Netflix.com 866 CA", "NETFLIX.COM CA"},
        {"SQ *BLUE BOTTLE #1234 OAK", "Sq *Blue Bottle #9876 Oakland", "SQ BLUE BOTTLE"},
        {"ACME PAYROLL", "Acme Payroll 0042"},
        {"Café Olé", "CAFÉ OLÉ", "café olé 7"},
        {"Rent Co"},
        {"Power & Light", "POWER AND LIGHT"},
        {"Mutual Insurance", "MUTUAL INSURANCE #77"},
        {"Weekly Box"},
        {"Yearly Club"},
        {"#123 456", ""},
        {"City Gym", "CITY  GYM"},
    };
    const std::vector<std::optional<std::string>> categories{std::nullopt, "Rent",      "Transfer",
                                                             "transfer",   "Transfers", "Fun"};
    const std::int64_t gaps[] = {7, 14, 30, 91, 365};
    const Day start{std::chrono::year{2023}, std::chrono::January, std::chrono::day{1}};
    // Of twelve outcomes, 0 to 5 pick a list entry and the rest give none. As entry 0 is also
    // none, seven in twelve lines have no category and each named one comes up once in twelve.
    const auto category = [&] {
      const int k = pick(12);
      return k < 6 ? categories[static_cast<std::size_t>(k)] : std::nullopt;
    };
    std::vector<fin_db::ledger::NewTxn> rows;
    // A word of its own before the payee's spellings keeps most series apart; some share one.
    const std::vector<std::string> owners{"",        "Alder", "Birch", "Cedar", "Dune",
                                          "Elm",     "Fern",  "Glen",  "Heath", "Iris",
                                          "Juniper", "Kelp",  "Larch"};
    // Spelling and account are drawn anew for each line, so one series wanders over all three
    // accounts. Which side the group gets then depends on finding the right latest line.
    const auto add = [&](std::size_t payee, std::size_t owner, Day day, fin_core::Cents cents,
                         std::optional<std::string> cat) {
      const auto& names = payees[payee];
      const std::string& name =
          names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
      rows.push_back({.account_id = accounts[static_cast<std::size_t>(pick(3))],
                      .day = day,
                      .cents = cents,
                      .payee = owners[owner].empty() ? name : owners[owner] + " " + name,
                      .memo = "",
                      .category = std::move(cat),
                      .stream = std::nullopt});
    };
    for (int series = 0; series < 60; ++series) {
      const auto payee = static_cast<std::size_t>(pick(static_cast<int>(payees.size())));
      const auto owner = static_cast<std::size_t>(pick(static_cast<int>(owners.size())));
      const std::int64_t gap = gaps[pick(5)];
      // One series in four is money in. The size lies between 100 and 90,099 and is never zero, so
      // each series has a clear direction.
      const fin_core::Cents base = (pick(4) == 0 ? 1 : -1) * (100 + pick(90'000));
      const std::optional<std::string> cat = category();
      Day day = fin_core::add_days(start, pick(400));
      // Wants 3 to 42 lines but stops at the end of 2025, so long gaps such as 365 days often
      // leave fewer than the three a group needs.
      for (int n = 3 + pick(40); n > 0 && day.year() < std::chrono::year{2026}; --n) {
        // One line in ten is zero, one is three times the base and thus far from typical, and the
        // others stray by at most 10 percent: a base of 1000 gives 900 to 1100.
        const int wobble = pick(10);
        const fin_core::Cents cents = wobble == 0   ? 0
                                      : wobble == 1 ? base * 3
                                                    : base + base * (pick(21) - 10) / 100;
        add(payee, owner, day, cents, pick(8) == 0 ? category() : cat);
        if (pick(15) == 0) add(payee, owner, day, base, cat);  // a second line on the same day
        // The gap strays by up to 3 days either way, so a weekly series steps 4 to 10 days. The
        // step stays positive even for the shortest cadence, so the loop moves towards its end.
        day = fin_core::add_days(day, gap + pick(7) - 3);
      }
    }
    // Stray lines fall on any day from 2023-01-01 to 2025-12-30. They share words with the series,
    // so some land inside a group and disturb its rhythm or amounts.
    for (int stray = 0; stray < 300; ++stray) {
      add(static_cast<std::size_t>(pick(static_cast<int>(payees.size()))),
          static_cast<std::size_t>(pick(static_cast<int>(owners.size()))),
          fin_core::add_days(start, pick(3 * 365)), pick(20) == 0 ? 0 : pick(20'000) - 10'000,
          category());
    }
    // The rows are inserted after shuffling, so a higher id does not mean a later day, and code
    // that took the id for the time order would pick a wrong latest line.
    std::shuffle(rows.begin(), rows.end(), rng);
    for (const auto& row : rows) ASSERT_TRUE(fin_db::ledger::insert_manual_txn(db, row));
    const std::vector<std::string> marks{
        "UPDATE txn SET netted=1 WHERE id % 37 = 0",
        "UPDATE txn SET netted=2 WHERE id % 29 = 0",  // only exactly 1 is netted
        "UPDATE txn SET refund=1 WHERE id % 41 = 0",
        "UPDATE txn SET refund=3 WHERE id % 31 = 0",
        "UPDATE txn SET hidden=1 WHERE id % 43 = 0",
        "UPDATE txn SET hidden=-2 WHERE id % 47 = 0",  // anything but 0 hides
        "UPDATE txn SET side='business' WHERE id % 7 = 0",
        "UPDATE txn SET side='personal', side_by='rule' WHERE id % 11 = 0",
    };
    // The updates run in the order listed, and a later one overwrites the same column: id 77 is
    // divisible by 7 and by 11 and ends as personal.
    for (const auto& sql : marks) ASSERT_TRUE(db.execute(sql)) << sql;
    const std::int64_t fun = add_category("Fun");
    // Gives every ninth line one split part over its full amount, with a category and side that
    // may differ from the line's own. Both searches must still agree with such parts present.
    ASSERT_TRUE(db.execute(
        "INSERT INTO split(txn_id, category_id, cents, side) SELECT id, ?1, cents, 'business' "
        "FROM txn WHERE id % 9 = 0",
        {fun}));
  }

  void expect_same(std::string_view from, std::string_view to) {
    SCOPED_TRACE(fmt::format("{} to {}", from, to));
    // The reference runs first and must succeed itself; otherwise two equal failures could pass as
    // agreement.
    const auto want = reference_recurring(app, from, to);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto got = app.recurring(from, to);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(fin_json::json_to_text(*got), fin_json::json_to_text(*want));
    EXPECT_EQ(*got, *want);
  }
};

TEST_F(RecurringReferenceTest, MatchesTheWholeStoreFormOverSeededBooks) {
  // Besides the full span there are a single year, ranges that cut through series, one day, a
  // reversed range and a year after the last line. The one-day range can find nothing: all gaps in
  // it are 0, which is 7 away from weekly.
  const std::pair<std::string_view, std::string_view> ranges[] = {
      {"2023-01-01", "2025-12-31"}, {"2024-01-01", "2024-12-31"}, {"2023-06-15", "2024-02-10"},
      {"2024-05-05", "2024-05-05"}, {"2025-12-31", "2023-01-01"}, {"2030-01-01", "2030-12-31"},
      {"2023-03-17", "2025-08-02"},
  };
  for (const std::uint64_t s : {107u, 4u, 2718u}) {
    SCOPED_TRACE(fmt::format("seed {}", s));
    // Each seed gets an app over a fresh database, so the books do not add up. The changes after
    // the loop apply to the books of the last seed and build on one another.
    app = app_over(prepared_db());
    seed(s);
    // The seeded books find enough for the comparison to mean something.
    ASSERT_GE(found("2023-01-01", "2025-12-31").size(), 5u);
    for (const auto& [from, to] : ranges) expect_same(from, to);
  }
  // Day texts that sort apart from their days put a group's lines out of order.
  ASSERT_TRUE(
      app.db().execute("UPDATE txn SET day = replace(day, '-03-', '-3-') WHERE day LIKE "
                       "'2024-03-%' AND id % 2 = 0"));
  // As text, "2024-3-05" sorts after "2024-12-31", although its day is earlier. This is the case
  // for which App::recurring tracks whether a group is in order and sorts it before taking gaps,
  // and for which it compares days before replacing the latest line.
  for (const auto& [from, to] : ranges) expect_same(from, to);
  // Without a Transfer category nothing is left out for it; a line of a category gone keeps none.
  ASSERT_TRUE(app.db().execute("UPDATE category SET name='Moves' WHERE name='Transfer'"));
  // With foreign keys enforced, SQLite would refuse the delete or act on the lines that refer to
  // the category. Switched off, it leaves them pointing at a row that is gone.
  ASSERT_TRUE(app.db().execute("PRAGMA foreign_keys = OFF"));
  ASSERT_TRUE(app.db().execute("DELETE FROM category WHERE name='Rent'"));
  for (const auto& [from, to] : ranges) expect_same(from, to);
}

// A stored side that does not parse fails the search only when it is on a line the search
// reads: outside the range, or on a line the store leaves out, it fails nothing.
TEST_F(RecurringReferenceTest, DamagedSideFailsOnlyTheLinesRead) {
  seed(31);
  auto& db = app.db();
  // Taken before any damage, as the reference cannot run afterwards.
  const auto want_2023 = reference_recurring(app, "2023-01-01", "2023-12-31");
  ASSERT_TRUE(want_2023.has_value());
  ASSERT_FALSE(want_2023->empty());
  // Lets SQLite store side texts that a check on the column would refuse.
  ASSERT_TRUE(db.execute("PRAGMA ignore_check_constraints = ON"));
  ASSERT_TRUE(
      db.execute("UPDATE txn SET side=' Both' WHERE id = (SELECT min(id) FROM txn t WHERE day >= "
                 "'2025-01-01' AND cents <> 0 AND netted <> 1 AND refund <> 1 AND hidden = 0)"));
  // This line lies inside the 2023 range but is netted, so the search leaves it out and must not
  // stumble over its side.
  ASSERT_TRUE(db.execute(
      "UPDATE txn SET side='none' WHERE id = (SELECT min(id) FROM txn WHERE day < '2024-01-01' "
      "AND netted = 1)"));
  EXPECT_EQ(app.recurring("2023-01-01", "2023-12-31"), want_2023);
  // The reference reads the sides of the whole store up front, so damage on any line stops it,
  // even for a range that does not hold the line.
  EXPECT_TRUE(reference_recurring(app, "2023-01-01", "2023-12-31")
                  .error()
                  .starts_with("invalid: unknown side "));
  // This range holds the damaged line of 2025. The stored " Both" appears in the message trimmed
  // and in lower case.
  EXPECT_EQ(app.recurring("2024-06-01", "2025-12-31").error(), "invalid: unknown side both");

  // A stored day that names no day fails as the whole-line read fails.
  ASSERT_TRUE(
      db.execute("UPDATE txn SET day='2023-02-30' WHERE id = (SELECT min(id) FROM txn "
                 "WHERE day LIKE '2023-02-%' AND netted <> 1 AND refund <> 1 AND hidden = 0 "
                 "AND cents <> 0)"));
  const auto broken = app.recurring("2023-01-01", "2023-12-31");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().ends_with("not a day: 2023-02-30")) << broken.error();
  // The whole message has to be the same, including whatever stands before the part checked above.
  EXPECT_EQ(broken.error(),
            fin_db::ledger::txns_between(db, fin_core::parse_day("2023-01-01").value(),
                                         fin_core::parse_day("2023-12-31").value())
                .error()
                .text());
}

TEST(RecurringSteps, DetectCadence) {
  // The gaps lie between consecutive lines, and a case without a cadence expects that none is
  // found.
  struct Case {
    std::vector<std::int64_t> gaps;
    std::optional<std::string_view> cadence;
  };
  // The pairs 33 and 34, and 80 and 79, sit on both sides of a limit: 3 days for monthly, 11 for
  // quarterly. 228 is 137 from both 91 and 365, so quarterly is kept and then fails its tolerance.
  // For 365 and 410 the median is 410, exactly the yearly tolerance of 45 away, and the other gap
  // is 45 from the median.
  const Case cases[] = {
      {{7, 7}, "weekly"},
      {{10, 10}, "weekly"},           // 3 from 7, 4 from 14
      {{11, 11}, "every two weeks"},  // 4 from 7, 3 from 14
      {{22, 22}, std::nullopt},       // ties keep the shorter cadence, beyond its tolerance
      {{33, 33}, "monthly"},
      {{34, 34}, std::nullopt},
      {{28, 31, 30, 31}, "monthly"},
      {{44, 44}, std::nullopt},
      {{80, 80}, "quarterly"},  // 11 from 91
      {{79, 79}, std::nullopt},
      {{228, 228}, std::nullopt},
      {{365, 410}, "yearly"},        // median 410: 45 from 365
      {{320, 410}, std::nullopt},    // 320 is 90 from the median
      {{0, 0}, std::nullopt},        // lines of one day: weekly's distance 7
      {{7, 7, 21}, std::nullopt},    // two of three gaps steady
      {{7, 7, 7, 21}, "weekly"},     // three of four
      {{27, 33, 33}, std::nullopt},  // steady around 30, but not around the median 33
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<Day, fin_core::Cents>> lines;
    Day day = fin_core::parse_day("2026-01-01").value();
    // The amount is the same throughout, as the cadence depends on the days alone.
    lines.emplace_back(day, -100);
    for (std::int64_t gap : c.gaps) {
      day = fin_core::add_days(day, gap);
      lines.emplace_back(day, -100);
    }
    const auto found = recurring::detect_cadence(lines);
    SCOPED_TRACE(::testing::PrintToString(c.gaps));
    // Has to stop the test on a mismatch, because the comparison below reads the expected cadence
    // whenever one was found.
    ASSERT_EQ(found.has_value(), c.cadence.has_value());
    if (found) {
      EXPECT_EQ(found->first, *c.cadence);
    }
  }
  // No lines at all, unlike the last case above, which has one line and no gap. Both must end
  // before the median, which needs at least one value.
  EXPECT_EQ(recurring::detect_cadence(std::vector<std::pair<Day, fin_core::Cents>>{}),
            std::nullopt);
}

TEST(RecurringSteps, MedianAndNearTypical) {
  EXPECT_EQ(recurring::median(std::vector<std::int64_t>{5}), 5);
  EXPECT_EQ(recurring::median(std::vector<std::int64_t>{3, 1, 2}), 2);
  EXPECT_EQ(recurring::median(std::vector<std::int64_t>{4, 1, 3, 2}), 3);  // the upper middle
  // In ascending order -200 comes first, so index 2 holds -100. The sort goes by value, not by
  // size.
  EXPECT_EQ(recurring::median(std::vector<std::int64_t>{-100, -200, -100, -100}), -100);

  // The distance between the two ends is 2^64 - 1, more than a signed 64-bit number holds. Seen
  // from kMin, ten times that distance exceeds three times 2^63, so kMax is not near, while kMin
  // and kMin + 1 are.
  constexpr auto kMin = std::numeric_limits<fin_core::Cents>::min();
  constexpr auto kMax = std::numeric_limits<fin_core::Cents>::max();
  // Only the amounts are filled in, as the counting reads nothing else of an occurrence.
  const auto occurrences = [](std::vector<fin_core::Cents> amounts) {
    std::vector<recurring::Occurrence> out;
    for (auto cents : amounts) {
      recurring::Occurrence o;
      o.cents = cents;
      out.push_back(o);
    }
    return out;
  };
  // Around -100 the limit is 30 and belongs to the range: for -70, 30 * 10 equals 100 * 3 and
  // counts, while for -69, 310 is above 300 and does not.
  EXPECT_EQ(recurring::count_near_typical(occurrences({-70, -130, -69, -131, -100}), -100), 3u);
  // 30 percent of zero is zero, so only an exact 0 is near.
  EXPECT_EQ(recurring::count_near_typical(occurrences({0, 1}), 0), 1u);
  // Amounts at both ends of the range compare without overflow.
  EXPECT_EQ(recurring::count_near_typical(occurrences({kMin, kMax, kMin + 1}), kMin), 2u);
}

// App::recurring looks up the words from both ways in one map. If they differed for a text, lines
// of one payee could land in two groups.
TEST(RecurringSteps, AsciiPayeeWordsAreTheUnicodeWords) {
  // The words as the Unicode road finds them, which the ASCII one must match.
  const auto long_road = [](std::string_view payee) {
    std::string key;
    for (const std::string& word : recurring_key_words(fin_core::text::to_lower(payee))) {
      if (!key.empty()) key.push_back(' ');
      key += word;
    }
    return key;
  };
  // Whatever follows the third word does not matter, ASCII or not.
  const std::string_view ascii[] = {"",
                                    "#123 456",
                                    "NETFLIX.COM 866-579-7172 CA",
                                    "Sq *Blue Bottle #9876 Oakland",
                                    "a1b c",
                                    "CITY  GYM",
                                    "tab\tsep_under-dash",
                                    "one two three four",
                                    "x 12 y 3z w v",
                                    "a b c \xC3\xA9",
                                    "ZZ\x01top"};
  // Starts with old text on purpose: App::recurring uses one buffer for every line, so each call
  // has to replace what the line before left in it.
  std::string key = "left from before";
  for (const std::string_view payee : ascii) {
    SCOPED_TRACE(payee);
    ASSERT_TRUE(ascii_payee_words(payee, key));
    EXPECT_EQ(key, long_road(payee));
    // payee_words must give the same key as well, since reference_recurring groups by it alone.
    EXPECT_EQ(payee_words(payee), long_road(payee));
  }
  // Beyond ASCII before the third word ends (a letter that joins a word, one that lower-cases to
  // ASCII, a byte that is no UTF-8): the long road, with nothing left of the words found before.
  const std::string_view other[] = {"Caf\xC3\xA9 Ol\xC3\xA9", "end \xC3\xA9", "a b c\xC3\xA9",
                                    "Kelvin \xE2\x84\xAA",    "a \xC4\xB0 b", "a b c\xff"};
  for (const std::string_view payee : other) {
    SCOPED_TRACE(payee);
    // A false result tells the caller to use payee_words. "a b c\xC3\xA9" belongs here because the
    // letter directly follows the c and may still be part of the third word; in "a b c \xC3\xA9"
    // above, the space has already ended it.
    EXPECT_FALSE(ascii_payee_words(payee, key));
    EXPECT_EQ(payee_words(payee), long_road(payee));
  }
}

// Covers the order of the finished list and the multiplication behind the yearly amount, both at
// the lowest value that Cents can hold.
TEST(RecurringSteps, OrderAndSaturation) {
  std::vector<RecurringPayee> list;
  for (const auto& [payee, yearly] : std::vector<std::pair<std::string, fin_core::Cents>>{
           {"b", -500},
           {"a", 500},
           {"ab", -500},
           {"min", std::numeric_limits<fin_core::Cents>::min()}}) {
    RecurringPayee p;
    p.payee = payee;
    p.yearly_cents = yearly;
    list.push_back(p);
  }
  order_recurring_payees(list);
  // The size of the lowest value is 2^63, which does not fit in Cents itself, so the comparison
  // has to use a wider type to put it first.
  EXPECT_EQ(list[0].payee, "min");
  // 500 and the two -500 are equal in size, so the payee text alone orders the remaining three.
  EXPECT_EQ(list[1].payee, "a");
  EXPECT_EQ(list[2].payee, "ab");  // a text before its extensions
  EXPECT_EQ(list[3].payee, "b");
  // The product lies far below the lowest value and stays there instead of wrapping into a
  // positive amount.
  EXPECT_EQ(fin_core::money::saturating_mul(std::numeric_limits<fin_core::Cents>::min() / 2, 52),
            std::numeric_limits<fin_core::Cents>::min());
}

}  // namespace
}  // namespace fin_app
