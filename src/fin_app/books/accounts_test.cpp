// The account list, account groups, hand-entered accounts, debts and holdings, the balance sheet
// and the debt terms kept beside it.

#include "fin_app/books/accounts.h"
#include "fin_app/account_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fin_app/app_test_support.h"
#include "fin_app/books/balance_sheet.h"
#include "fin_app/books/owners.h"
#include "fin_app/plan/debts.h"
#include "fin_db/owners.h"
#include "fin_db/settings.h"
#include "fin_db/sides.h"
#include "fin_db/visibility.h"

namespace fin_app {
namespace {

using test_support::AppTest;
using test_support::household_text_with;

// The placeholder keeps a setting that was never written apart from one stored as empty text. A
// failed read throws from value() and so fails the test.
std::string setting(const App& app, std::string_view key) {
  return fin_db::settings::get(app.db(), key).value().value_or("<absent>");
}

// Counts closed accounts too, since closing only sets a flag on the row. That makes it fit to show
// that a refused call left no row behind, which the list of open accounts alone could not prove.
std::size_t account_count(const App& app) {
  return app.db()
      .query_row("SELECT count(*) FROM account", {},
                 [](const fin_db::Row& r) { return r.int64(0); })
      .value();
}

class AccountsTest : public AppTest {
 protected:
  // Writes the flag straight to the table; the account row and its lines stay. A failed assertion
  // here returns from this helper only, so the calling test would run on.
  void close_account(std::int64_t id) {
    ASSERT_TRUE(app.db().execute("UPDATE account SET closed=1 WHERE id=?1", {id}).has_value());
  }
};

// Dresses one account with every optional detail and leaves another bare, so that a single
// comparison checks both the looked-up values and the defaults. A third account is closed and has
// to drop out of the list.
TEST_F(AccountsTest, ListAssembly) {
  put_setting("household", household_text_with({{"P-1", "Ana"}}));
  const auto plain = add_account("Checking");
  const auto closed = add_account("Old card", "credit");
  const auto dressed = add_account("Brokerage", "investment");
  add_line(plain, "2026-03-01", -1250, "GROCER");
  add_line(plain, "2026-03-02", 500, "REFUND");
  // The opening amount is part of the balance: 10,000 - 1,250 + 500 gives the 9,250 expected
  // below.
  ASSERT_TRUE(app.set_opening_balance(plain, 10'000).has_value());
  // An explicit false is a decision and has to come back as false, not as the empty value of an
  // account that was never asked about.
  ASSERT_TRUE(app.set_amounts_reversed(dressed, false).has_value());
  ASSERT_TRUE(fin_db::sides::set_account_side(app.db(), dressed, fin_db::Side::Business));
  ASSERT_TRUE(app.set_account_owner(dressed, "P-1").has_value());
  ASSERT_TRUE(
      fin_db::visibility::set_account_visibility(app.db(), dressed, fin_db::Visibility::Private));
  ASSERT_TRUE(app.set_account_group(dressed, "Kids").has_value());
  close_account(closed);
  // The closed account's opening amount can still be set.
  EXPECT_TRUE(app.set_opening_balance(closed, 5).has_value());

  // Fields follow the declaration order of AccountInfo, with the balance before the opening
  // amount. The closed card has no row, though its id lies between these two.
  const std::vector<AccountInfo> want = {
      {plain, "Checking", "checking", 9'250, 10'000, std::nullopt, "personal", "joint",
       std::nullopt, "shared"},
      {dressed, "Brokerage", "investment", 0, 0, false, "business", "P-1", "Kids", "private"},
  };
  EXPECT_EQ(app.accounts().value(), want);
  // Empty optionals are written as null and their keys are kept. The id of 1 relies on the test
  // starting with an empty account table.
  EXPECT_EQ(
      fin_json::json_to_text(want[0]),
      R"({"id":1,"name":"Checking","kind":"checking","balanceCents":9250,"openingCents":10000,)"
      R"("amountsReversed":null,"side":"personal","owner":"joint","group":null,)"
      R"("visibility":"shared"})");

  // A person who left the household is read as joint; a flag set back to none reads null.
  put_setting("household", household_text_with({{"P-2", "Ben"}}));
  ASSERT_TRUE(app.set_amounts_reversed(dressed, std::nullopt).has_value());
  const auto after = app.accounts().value();
  // Only the household setting changed; the owner saved for the account was not touched, so the
  // fallback to joint happens when the list is read.
  EXPECT_EQ(after[1].owner, "joint");
  EXPECT_EQ(after[1].amounts_reversed, std::nullopt);

  EXPECT_EQ(app.set_amounts_reversed(999, true).error(), "No such account.");
  // Grouping treats a closed account like an unknown id, unlike the opening amount, which was
  // accepted for the same account above.
  EXPECT_EQ(app.set_account_group(closed, "Kids").error(), "No such account.");

  // The key is not an account id. One bad key fails the whole list with an error instead of being
  // dropped quietly.
  put_setting("account_groups", R"({"x":"Kids"})");
  EXPECT_TRUE(app.accounts().error().starts_with("account groups are unreadable: "))
      << app.accounts().error();
}

// The limit is inclusive on both sides: 100,000,000,000 cents passes with either sign and one cent
// more is refused.
TEST_F(AccountsTest, OpeningBounds) {
  const auto account = add_account("Checking");
  struct Case {
    fin_core::Cents cents;
    bool accepted;
  };
  // The smallest 64-bit value is included because it has no positive counterpart, so a range check
  // that negates the amount would overflow on it. Zero comes last and is an ordinary opening
  // amount.
  for (const Case c :
       {Case{100'000'000'000, true}, Case{-100'000'000'000, true}, Case{100'000'000'001, false},
        Case{-100'000'000'001, false}, Case{INT64_MIN, false}, Case{0, true}}) {
    const auto done = app.set_opening_balance(account, c.cents);
    EXPECT_EQ(done.has_value(), c.accepted) << c.cents;
    if (!c.accepted) {
      EXPECT_EQ(done.error(), "That amount is too large.");
    }
  }
  // Only one account exists here, so the next id is certain to be unknown.
  EXPECT_EQ(app.set_opening_balance(account + 1, 1).error(), "No such account.");
}

// The steps build on each other: the groups set early on are counted towards the limit of 20
// later. Ids start at 1, so ids[n] is account n + 1, which matters when reading the stored map at
// the end.
TEST_F(AccountsTest, GroupRules) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 22; ++i) ids.push_back(add_account("Account " + std::to_string(i)));

  // 40 characters of two bytes each is accepted, 41 refused.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "é";
  // With its two outer spaces the name has 42 characters, so it passes only because trimming comes
  // before the length check.
  EXPECT_TRUE(app.set_account_group(ids[0], " " + forty + " ").has_value());
  EXPECT_EQ(app.accounts().value()[0].group, forty);
  EXPECT_EQ(app.set_account_group(ids[0], forty + "é").error(),
            "Keep a group name under 40 letters.");
  // This is the heading the balance sheet gives to lines without a group, so it is refused in any
  // letter case. The next call shows that only the whole name is reserved: one added exclamation
  // mark makes it acceptable.
  EXPECT_EQ(app.set_account_group(ids[0], "not IN a Group").error(),
            "Choose another name for the group.");
  EXPECT_TRUE(app.set_account_group(ids[0], "Not in a group!").has_value());

  // A name typed in another case joins the group as first written.
  ASSERT_TRUE(app.set_account_group(ids[1], "Emergency Fund").has_value());
  ASSERT_TRUE(app.set_account_group(ids[2], "  emergency fund").has_value());
  EXPECT_EQ(app.accounts().value()[2].group, "Emergency Fund");

  // 20 distinct groups held: joining one is fine, a 21st refused, the lone holder of the 20th may
  // rename its own.
  for (int i = 3; i < 21; ++i) {
    // Adds G3 to G20, which is 18 groups. With "Not in a group!" on the first account and
    // "Emergency Fund" shared by two others, that makes exactly 20.
    ASSERT_TRUE(app.set_account_group(ids[i], "G" + std::to_string(i)).has_value()) << i;
  }
  // This account has no group yet, so the new name would be the 21st. Joining G3 in the next line
  // adds no name and is allowed even at the limit.
  EXPECT_EQ(app.set_account_group(ids[21], "One more").error(), "You can have up to 20 groups.");
  EXPECT_TRUE(app.set_account_group(ids[21], "g3").has_value());
  // The account's own entry is left out of the count: without G20 the others hold 19 names, so the
  // new one is again the 20th.
  EXPECT_TRUE(app.set_account_group(ids[20], "Renamed").has_value());

  // Blank removes; removing again writes the map unchanged.
  ASSERT_TRUE(app.set_account_group(ids[0], "   ").has_value());
  const std::string stored = setting(app, "account_groups");
  EXPECT_EQ(stored.find("Not in a group!"), std::string::npos);
  // Keys are in numeric order. Sorted as text, "10" would come before "2" and this prefix would
  // not match. Account 1 is gone because its group was just removed.
  EXPECT_TRUE(stored.starts_with(R"({"2":"Emergency Fund","3":"Emergency Fund","4":"G3")"))
      << stored;
  ASSERT_TRUE(app.set_account_group(ids[0], std::nullopt).has_value());
  EXPECT_EQ(setting(app, "account_groups"), stored);
}

// Covers what is normalised on entry, which refusals are given and in what order, and that
// accounts and holdings share one set of names.
TEST_F(AccountsTest, HandEnteredAccounts) {
  // Name and kind are both trimmed, and the kind is matched in any letter case. A zero balance is
  // allowed, unlike a zero debt.
  const auto id = app.add_manual_account(" Credit Union ", "  sAVINGS ", 0).value();
  const auto hsa = app.add_manual_account("Health", "HSA", 12'345).value();
  const auto accounts = app.accounts().value();
  EXPECT_EQ(accounts[0].id, id);
  EXPECT_EQ(accounts[0].name, "Credit Union");
  EXPECT_EQ(accounts[0].kind, "savings");
  EXPECT_EQ(accounts[1].kind, "investment");
  EXPECT_EQ(accounts[1].balance_cents, 12'345);
  // Several picked kinds can share one stored kind, so the account's kind says only "investment".
  // The institution keeps the exact choice, in the spelling of the kind table.
  EXPECT_EQ(fin_db::ledger::institutions(app.db()).value().at(hsa), "HSA");

  struct Refusal {
    std::string name;
    std::string kind;
    fin_core::Cents cents;
    std::string message;
  };
  const std::string eighty_one(81, 'x');
  // The second row is wrong twice, with an empty name and a negative amount, and so fixes the
  // order: the sign is checked before the name. The duplicate row shows that names are compared
  // without regard to case, while the message repeats the name as typed.
  for (const Refusal& r : std::vector<Refusal>{
           {"X", "Checkings", 1,
            "Choose one of: Checking, Savings, Cash, Brokerage, Retirement, HSA, 529 college "
            "savings."},
           {"", "Cash", -1, "A balance can't be negative here. Money owed goes in as a debt."},
           {" ", "Cash", 1, "Give it a name, such as \"Credit union savings\"."},
           {eighty_one, "Cash", 1, "Keep the name to 80 characters or fewer."},
           {"credit UNION", "Cash", 1,
            "You already have an account or holding called credit UNION."},
           {"Big", "Cash", 100'000'000'001, "That amount is too large."},
       }) {
    EXPECT_EQ(app.add_manual_account(r.name, r.kind, r.cents).error(), r.message) << r.name;
  }
  // Holdings: their own kinds and messages, no length limit.
  EXPECT_TRUE(app.add_holding(std::string(200, 'h'), "property", 0).has_value());
  EXPECT_EQ(app.add_holding(" ", "Vehicle", 1).error(),
            "Give it a name, such as \"2019 Honda Civic\".");
  EXPECT_EQ(app.add_holding("Car", "Boat", 1).error(),
            "Choose one of: Vehicle, Crypto, Private stock, Collectible, Precious metals, "
            "Property, Other asset.");
  EXPECT_EQ(app.add_holding("Car", "Vehicle", -1).error(),
            "A value can't be negative. Debts go in as loans or cards.");
  // Collides with the account "Health" entered above, not with another holding.
  EXPECT_EQ(app.add_holding("HEALTH", "Vehicle", 1).error(),
            "You already have an account or holding called HEALTH.");
  EXPECT_EQ(app.add_holding("Car", "Vehicle", 100'000'000'001).error(),
            "That amount is too large.");
  // Nothing refused was written (the mend: no account left behind by the amount check).
  EXPECT_EQ(account_count(app), 3u);

  // A closed account's name may be used again.
  close_account(id);
  EXPECT_TRUE(app.add_manual_account("Credit union", "Cash", 1).has_value());
}

// Follows a debt through its three traces: the negative account balance, the institution holding
// the picked kind, and the terms saved under the debt's name.
TEST_F(AccountsTest, Debts) {
  // 250,000.00 at 0% over 100 months pays 2,500.00; at 6% the amortised 3,182.99 (rounded up).
  const auto zero = app.add_debt({"Home", "mortgage", 25'000'000, 0, 0, 100}).value();
  const auto six = app.add_debt({"Car", " Auto Loan ", 25'000'000, 600, 0, 100}).value();
  // Has both a payment and a term. The payment given wins, and the term is stored beside it
  // without being used to work one out.
  app.add_debt({"Card", "Credit card", 1'000, 2'499, 4'500, 12}).value();
  // With neither payment nor term there is nothing to derive from, so the minimum stays 0. Terms
  // are saved all the same, which is why four entries are counted later.
  app.add_debt({"Family", "Family loan", 1'000, 0, 0, std::nullopt}).value();
  const auto terms = app.debt_terms().value();
  EXPECT_EQ(terms.at("Home"), (Terms{0, 2'500'00, 100}));
  // Compares with the shared payment formula; the stored text below pins the actual figure of
  // 318,299 cents.
  EXPECT_EQ(terms.at("Car").min_cents, *monthly_payment(25'000'000, 600, 100));
  EXPECT_GT(terms.at("Car").min_cents, 2'500'00);
  EXPECT_EQ(terms.at("Card"), (Terms{2'499, 4'500, 12}));  // a given payment is kept
  EXPECT_EQ(terms.at("Family"), (Terms{0, 0, std::nullopt}));
  // Terms are stored in name order, not in order of entry: Home was added first, yet Car leads and
  // the cut at 60 characters falls inside the key "Card".
  EXPECT_EQ(setting(app, "debt_terms").substr(0, 60),
            R"({"Car":{"aprBp":600,"minCents":318299,"termMonths":100},"Car)");
  const auto accounts = app.accounts().value();
  EXPECT_EQ(accounts[0].id, zero);
  EXPECT_EQ(accounts[0].kind, "loan");
  // The amount owed is entered as a positive number and kept as a negative balance.
  EXPECT_EQ(accounts[0].balance_cents, -25'000'000);
  EXPECT_EQ(accounts[2].kind, "credit");
  EXPECT_EQ(fin_db::ledger::institutions(app.db()).value().at(six), "Auto loan");

  struct Refusal {
    NewDebt debt;
    std::string message;
  };
  // Bounds are tried one step outside: 10,001 basis points is just over 100%, and 0 and 601 months
  // lie either side of 1 to 600. In the last row amount and term are each valid, but one month at
  // 0% derives a payment of 100,000,000,000, more than the 1,000,000,001 refused in the row
  // before.
  for (const Refusal& r : std::vector<Refusal>{
           {{"X", "Boat loan", 1, 0, 0, std::nullopt},
            "Choose one of: Mortgage, Auto loan, Student loan, Credit card, Personal loan, HELOC, "
            "Medical debt, Family loan, Other debt."},
           {{"X", "HELOC", 0, 0, 0, std::nullopt}, "Enter what you owe now, more than zero."},
           {{"X", "HELOC", 1, 10'001, 0, std::nullopt},
            "The interest rate must be between 0% and 100%."},
           {{"X", "HELOC", 1, -1, 0, std::nullopt},
            "The interest rate must be between 0% and 100%."},
           {{"X", "HELOC", 1, 0, -1, std::nullopt}, "The monthly payment can't be negative."},
           {{"X", "HELOC", 1, 0, 0, 0}, "Months left must be between 1 and 600 (50 years)."},
           {{"X", "HELOC", 1, 0, 0, 601}, "Months left must be between 1 and 600 (50 years)."},
           {{"  ", "HELOC", 1, 0, 0, std::nullopt}, "Give it a name, such as \"Home mortgage\"."},
           {{"home", "HELOC", 1, 0, 0, std::nullopt},
            "You already have an account or holding called home."},
           // The checks that came after the insert as first written: now nothing is left behind.
           {{"Huge", "HELOC", 100'000'000'001, 0, 0, std::nullopt}, "That amount is too large."},
           {{"Steep", "HELOC", 1, 0, 1'000'000'001, std::nullopt},
            "The minimum payment must be zero or more."},
           {{"Long", "HELOC", 100'000'000'000, 0, 0, 1},
            "The minimum payment must be zero or more."},
       }) {
    EXPECT_EQ(app.add_debt(r.debt).error(), r.message) << r.debt.name;
  }
  // Both stores are counted, because a debt writes an account and its terms. Each has to hold just
  // the four debts accepted at the start.
  EXPECT_EQ(account_count(app), 4u);
  EXPECT_EQ(app.debt_terms().value().size(), 4u);
  // The retry after a refusal meets no half-made account.
  EXPECT_TRUE(app.add_debt({"Huge", "HELOC", 100'000'000'000, 0, 0, std::nullopt}).has_value());

  // Terms are only kept for the balance sheet's debts, byte for byte; unreadable terms say so.
  EXPECT_EQ(app.save_debt_terms("home", 0, 0, std::nullopt).error(),
            "home isn't one of the debts Vantry knows about.");
  // An unfinished JSON array gives an error, not an empty set of terms.
  put_setting("debt_terms", "[");
  EXPECT_TRUE(app.debt_terms().error().starts_with("saved debt terms are unreadable: "));
}

// Checks which side each account lands on, which kind is shown, and how lines are ordered and
// grouped. Accounts are added out of display order so that the sorting has work to do.
TEST_F(AccountsTest, BalanceSheetPlacement) {
  const auto card = add_account("Card", "credit");
  const auto checking = add_account("Checking");
  const auto loan = add_account("Loan", "loan");
  const auto over = add_account("Overdrawn");
  const auto hsa = app.add_manual_account("Health", "hsa", 2'000).value();
  // An institution that is a real bank's name and not a known kind must leave the stored kind,
  // savings, on the line.
  const auto bank_named = app.db()
                              .execute(
                                  "INSERT INTO account(name, kind, institution) VALUES "
                                  "('Joint savings','savings','First Bank')",
                                  {})
                              .has_value();
  ASSERT_TRUE(bank_named);
  // The lower-case text differs from the known kind "Credit card", so the line keeps "other". Were
  // it accepted, this zero balance would count as a debt.
  ASSERT_TRUE(app.db()
                  .execute("INSERT INTO account(name, kind, institution) VALUES "
                           "('Odd','other','credit card')",
                           {})
                  .has_value());
  add_line(card, "2026-03-01", -125'000, "STORE");
  add_line(over, "2026-03-01", -5'000, "STORE");
  ASSERT_TRUE(app.set_opening_balance(checking, 2'000).has_value());

  auto sheet = app.balance_sheet().value();
  using L = BalanceSheetLine;
  // Checking and Health tie at 2,000 and Joint savings and Odd at 0, so names decide within each
  // pair.
  EXPECT_EQ(sheet.assets, (std::vector<L>{{"Checking", "checking", 2'000, std::nullopt},
                                          {"Health", "HSA", 2'000, std::nullopt},
                                          {"Joint savings", "savings", 0, std::nullopt},
                                          {"Odd", "other", 0, std::nullopt}}));
  // An overdrawn checking account is a debt despite its kind, and a loan at zero still counts as
  // one.
  EXPECT_EQ(sheet.debts, (std::vector<L>{{"Card", "credit", 125'000, std::nullopt},
                                         {"Overdrawn", "checking", 5'000, std::nullopt},
                                         {"Loan", "loan", 0, std::nullopt}}));
  EXPECT_EQ(sheet.assets_cents, 4'000);
  EXPECT_EQ(sheet.debts_cents, 130'000);
  EXPECT_EQ(sheet.net_worth_cents, -126'000);
  EXPECT_TRUE(sheet.groups.empty());

  // The card paid beyond its charges is an asset; one grouped line puts the rest last under
  // "Not in a group" even though that group's net is larger.
  add_line(card, "2026-03-02", 127'000, "PAYMENT");
  // The card now stands at -125,000 + 127,000 = 2,000, so it moves to the assets and sorts before
  // Checking and Health, which hold the same amount.
  ASSERT_TRUE(app.set_account_group(loan, "House").has_value());
  ASSERT_TRUE(app.set_account_group(over, "House").has_value());
  sheet = app.balance_sheet().value();
  EXPECT_EQ(sheet.assets[0], (L{"Card", "credit", 2'000, std::nullopt}));
  ASSERT_EQ(sheet.groups.size(), 2u);
  EXPECT_EQ(sheet.groups[0], (BalanceSheetGroup{"House", 0, 5'000, -5'000, {"Overdrawn", "Loan"}}));
  EXPECT_EQ(sheet.groups[1].name, "Not in a group");
  // Card, Checking and Health add 2,000 each; the two zero accounts add nothing.
  EXPECT_EQ(sheet.groups[1].net_cents, 6'000);
  EXPECT_EQ(fin_json::json_to_text(sheet.groups[0]),
            R"({"name":"House","assetsCents":0,"debtsCents":5000,"netCents":-5000,)"
            R"("accounts":["Overdrawn","Loan"]})");
  (void)hsa;
}

TEST(AccountWords, DebtNamesAndKinds) {
  // The debt words are found anywhere in the text and in any letter case. Among the names that
  // must fail below, "lo an" shows that a word broken by a space does not count.
  for (const char* debt :
       {"Credit card", "HELOC", "Mortgage", "car LOAN", "Medical debt", "card"}) {
    EXPECT_TRUE(looks_like_debt_name(debt)) << debt;
  }
  for (const char* asset : {"checking", "Savings", "Vehicle", "", "lo an"}) {
    EXPECT_FALSE(looks_like_debt_name(asset)) << asset;
  }
  // One kind comes from the account table and one from the debt table. The two refusals show that
  // case matters and that holding kinds are not included.
  EXPECT_TRUE(is_builtin_account_kind("529 college savings"));
  EXPECT_TRUE(is_builtin_account_kind("Other debt"));
  EXPECT_FALSE(is_builtin_account_kind("hsa"));
  EXPECT_FALSE(is_builtin_account_kind("Vehicle"));
}

}  // namespace
}  // namespace fin_app
