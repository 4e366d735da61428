/*
 * Checks recorded estimated tax payments from three sides: the due dates, the pure helpers that
 * read kinds, payees and ids, and the app calls that record, link, remove and find payments. The
 * plain tests feed tables or hand-made lists to those helpers. The fixture tests go through the
 * app and then read the saved setting or the ledger line back, so they cover what is written as
 * well as what is returned. Refusals are compared by their exact message, which makes the texts
 * and the order of the checks part of what is pinned here.
 */
#include "fin_app/tax/est_payments.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/tax/schedule_c.h"
#include "fin_core/days.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

using namespace test_support;

std::string kind_text(const std::optional<std::string_view>& kind) {
  return kind ? std::string(*kind) : "none";
}

TEST(EstimatedTaxDueDates, MoveToTheNextBusinessDay) {
  const struct {
    std::int32_t year;
    std::vector<std::string> want;
  } years[] = {
      // April 15 a Saturday, the observed holiday Monday April 17; January 15 the third Monday.
      {2028, {"2028-04-18", "2028-06-15", "2028-09-15", "2029-01-16"}},
      // January 15 2028 a Saturday; the Monday after is the third Monday.
      {2027, {"2027-04-15", "2027-06-15", "2027-09-15", "2028-01-18"}},
      // April 15 a Friday that is the observed holiday (April 16 a Saturday).
      {2022, {"2022-04-18", "2022-06-15", "2022-09-15", "2023-01-17"}},
      // June 15 a Sunday, September 15 a Monday.
      {2025, {"2025-04-15", "2025-06-16", "2025-09-15", "2026-01-15"}},
  };
  for (const auto& y : years) {
    SCOPED_TRACE(y.year);
    std::vector<std::string> got;
    for (const auto day : schedule_c::estimated_tax_due_dates(y.year)) {
      got.push_back(fin_core::format_day(day));
    }
    EXPECT_EQ(got, y.want);
  }
  // std::chrono::year holds -32767 to 32767. A year beyond either end must give no day, and the
  // 64-bit argument lets such a number arrive unchanged.
  EXPECT_FALSE(schedule_c::first_day_of_year(40000).has_value());
  EXPECT_FALSE(schedule_c::first_day_of_year(std::int64_t{-32767} - 1).has_value());
}

TEST(EstimatedPaymentKinds, KindTextsAndPayeeWords) {
  const struct {
    std::string_view text;
    std::string want;
  } kinds[] = {
      {" State ", "state"},
      {"", "federal"},
      {"FEDERAL", "federal"},
      {" Quarterly ", "A payment is federal or state, not quarterly."},
  };
  for (const auto& k : kinds) {
    auto kind = est_payments::parse_payment_kind(k.text);
    EXPECT_EQ(kind ? std::string(*kind) : kind.error(), k.want) << k.text;
  }

  const struct {
    std::string_view payee;
    std::optional<std::string> category;
    std::string want;
  } payees[] = {
      {"USATAXPYMT IRS", "Groceries", "federal"},
      {"usataxpymt", "State taxes", "federal"},  // the words win over the category
      {"ONLINE 1040-ES PMT", std::nullopt, "federal"},
      {"DIRECT PAY 1040ES", std::nullopt, "federal"},
      {"EFTPS.GOV PAYMENT", std::nullopt, "federal"},
      {"EFTPSX PAYMENT", std::nullopt, "none"},
      {"PAYMENT TO IRS", std::nullopt, "federal"},
      {"FIRST NATIONAL", std::nullopt, "none"},  // IRS only inside a word
      {"US TREAS TAX PMT", std::nullopt, "federal"},
      {"TREASURY DIRECT", std::nullopt, "none"},
      {"CA Dept of Rev", std::nullopt, "state"},
      {"Franchise Tax Bd", std::nullopt, "state"},
      {"STATE COMPTROLLER", std::nullopt, "state"},
      {"MN DOR-TAX", std::nullopt, "state"},
      {"DORSET DELI", std::nullopt, "none"},
      {"ONLINE PAYMENT", "State taxes", "state"},
      {"ONLINE PAYMENT", " Income Tax ", "federal"},
      {"ONLINE PAYMENT", "Income taxes due", "none"},
      {"ONLINE PAYMENT", std::nullopt, "none"},
  };
  // The rows fix an order: the words of the payee are tried first, and the category decides only
  // when they say nothing. The category has to match as a whole, so " Income Tax " counts while
  // "Income taxes due" doesn't.
  for (const auto& p : payees) {
    EXPECT_EQ(kind_text(est_payments::estimated_payment_kind(p.payee, p.category)), p.want)
        << p.payee << " / " << p.category.value_or("(none)");
  }

  using Words = std::vector<std::string_view>;
  EXPECT_EQ(est_payments::payee_words_ascii("IRS USATAX PYMT"), (Words{"IRS", "USATAX", "PYMT"}));
  EXPECT_EQ(est_payments::payee_words_ascii("DOR-TAX"), (Words{"DOR", "TAX"}));
  // The two bytes of the accented letter lie outside ASCII and act as a separator, so the word
  // starts at the T after them.
  EXPECT_EQ(est_payments::payee_words_ascii("\xC3\x89TAT 7"), (Words{"TAT", "7"}));  // "ÉTAT 7"
  EXPECT_EQ(est_payments::payee_words_ascii(" -- "), Words{});
}

TEST(EstimatedPaymentSteps, IdsAndOrder) {
  using P = EstPayment;
  const auto ids = [](std::initializer_list<std::int64_t> list) {
    std::vector<P> payments;
    for (const auto id : list) payments.push_back({id, 2026, "2026-04-15", 1, "federal", {}});
    return payments;
  };
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(est_payments::next_payment_id({}), 1);
  // The next id is the highest plus one. When the highest is already the largest 64-bit number,
  // adding one would overflow, so the smallest unused positive id is expected: 2 beside 1 and 3,
  // and 1 beside 2.
  EXPECT_EQ(est_payments::next_payment_id(ids({4, -9, 2})), 5);
  EXPECT_EQ(est_payments::next_payment_id(ids({top, 1, 3})), 2);
  EXPECT_EQ(est_payments::next_payment_id(ids({top, 2})), 1);

  std::vector<P> list{{3, 2026, "2026-06-15", 1, "federal", {}},
                      {1, 2026, "2026-06-15", 1, "state", {}},
                      {2, 2025, "2026-01-15", 1, "federal", {}},
                      {4, 2026, "2026-04-15", 1, "federal", {}}};
  // Leaves out the 2025 payment. Sorting goes by day, with the lower id first on a shared day, so
  // the expected order is 4, 1, 3.
  auto year = est_payments::payments_of_year(list, 2026);
  order_estimated_payments(year);
  ASSERT_EQ(year.size(), 3U);
  EXPECT_EQ(year[0].id, 4);
  EXPECT_EQ(year[1].id, 1);
  EXPECT_EQ(year[2].id, 3);
  EXPECT_TRUE(est_payments::remove_payment_with_id(list, 1));
  EXPECT_FALSE(est_payments::remove_payment_with_id(list, 1));
  EXPECT_EQ(list.size(), 3U);
}

// Runs against an app with a database and one account. The helpers read the setting and the ledger
// directly, past the app calls under test, so a wrong return value can't hide a wrong write.
class EstPaymentsTest : public AppTest {
 protected:
  // The raw text of the list, or no value when the setting is absent. value() throws if the read
  // itself failed, which fails the test.
  std::optional<std::string> stored() {
    return fin_db::settings::get(app.db(), "estimated_payments").value();
  }
  std::optional<std::string> category_of(std::int64_t id) {
    return fin_db::ledger::txn_by_id(app.db(), id).value().category;
  }
  std::int64_t checking = add_account("Checking");
};

TEST_F(EstPaymentsTest, AddingChecksInOrderAndWritesNothingWhenRefused) {
  const struct {
    std::string_view day;
    fin_core::Cents cents;
    std::string_view kind;
    std::string want;
  } refused[] = {
      {"2026-02-30", 0, "bogus", "Enter the date as YYYY-MM-DD."},
      {"04/15/2026", 100, "federal", "Enter the date as YYYY-MM-DD."},
      {"2026-04-15", 0, "bogus", "Enter what was paid, more than zero."},
      {"2026-04-15", -5, "federal", "Enter what was paid, more than zero."},
      {"2026-04-15", 100, " Local ", "A payment is federal or state, not local."},
  };
  // Rows with several faults show which check comes first. The first row is wrong in date, amount
  // and kind and gets the date message; the third, with a good date, gets the amount message.
  for (const auto& r : refused) {
    auto added = app.add_estimated_payment(2026, r.day, r.cents, r.kind, std::nullopt);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), r.want);
  }
  EXPECT_EQ(stored(), std::nullopt);

  auto added = app.add_estimated_payment(2026, " 2026-04-15\t", 250000, " State ", std::nullopt);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (EstPayment{1, 2026, "2026-04-15", 250000, "state", std::nullopt}));
  // Pins the stored form: trimmed day, lowercase kind, and no key at all for a transaction that
  // isn't linked.
  EXPECT_EQ(stored(), R"([{"id":1,"year":2026,"day":"2026-04-15","cents":250000,"kind":"state"}])");

  auto missing = app.add_estimated_payment(2026, "2026-04-15", 100, "", 99);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "not found: transaction 99");
  EXPECT_EQ(app.estimated_payments(2026).size(), 1U);
}

TEST_F(EstPaymentsTest, LinkingFilesTheLineUnlessClosedOrAlreadyATax) {
  const auto open_line = add_line(checking, "2026-04-14", -300000, "ONLINE PAYMENT", "Misc");
  const auto state_line = add_line(checking, "2026-04-14", -90000, "ONLINE PAYMENT", "State taxes");
  const auto closed_line = add_line(checking, "2026-01-14", -80000, "ONLINE PAYMENT", "Misc");
  put_setting("closed_months", R"(["2026-01"])");

  auto linked = app.add_estimated_payment(2026, "2026-04-14", 300000, "federal", open_line);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(linked->txn_id, open_line);
  EXPECT_EQ(category_of(open_line), "Estimated tax");

  ASSERT_TRUE(app.add_estimated_payment(2026, "2026-04-14", 90000, "state", state_line));
  // A line already filed under a tax keeps its category instead of being overwritten.
  EXPECT_EQ(category_of(state_line), "State taxes");

  // Paid in January 2026 yet counted for 2025, whose fourth payment falls due then; the totals
  // below go by tax year, not by day.
  auto closed = app.add_estimated_payment(2025, "2026-01-14", 80000, "federal", closed_line);
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // January 2026 is closed, so the payment is recorded but the ledger line stays as it was.
  EXPECT_EQ(category_of(closed_line), "Misc");

  const auto before = stored();
  // A different tax year and amount don't help: one ledger line can back one payment only,
  // whatever the year.
  auto again = app.add_estimated_payment(2027, "2026-04-14", 1, "federal", open_line);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "That payment is already counted.");
  EXPECT_EQ(stored(), before);

  EXPECT_EQ(app.estimated_payment_totals(2026), std::make_pair(fin_core::Cents{300000}, 90000L));
  EXPECT_EQ(app.estimated_payment_totals(2025), std::make_pair(fin_core::Cents{80000}, 0L));
}

TEST_F(EstPaymentsTest, RemovingTheHighestIdFreesItAndUnreadableListsCountAsEmpty) {
  for (const char* day : {"2026-09-15", "2026-04-15", "2026-06-15"}) {
    ASSERT_TRUE(app.add_estimated_payment(2026, day, 1000, "federal", std::nullopt));
  }
  std::vector<std::int64_t> ids;
  for (const auto& p : app.estimated_payments(2026)) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 1}));  // by day

  ASSERT_TRUE(app.remove_estimated_payment(3));
  auto gone = app.remove_estimated_payment(3);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "That payment isn't recorded.");
  // With 3 gone the highest id is 2, so the next payment gets 3 again.
  auto added = app.add_estimated_payment(2026, "2026-06-16", 1000, "federal", std::nullopt);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->id, 3);

  // The year is text and other fields are missing, so the list can't be parsed. Reading treats it
  // as empty, and the next save keeps the old text under a key of its own while starting a new
  // list.
  put_setting("estimated_payments", R"([{"id":1,"year":"2026"}])");
  EXPECT_TRUE(app.estimated_payments(2026).empty());
  ASSERT_TRUE(app.add_estimated_payment(2026, "2026-04-15", 5, "state", std::nullopt));
  EXPECT_EQ(app.estimated_payments(2026).size(), 1U);
  EXPECT_EQ(fin_db::settings::get(app.db(), "estimated_payments.unreadable").value(),
            R"([{"id":1,"year":"2026"}])");
}

TEST_F(EstPaymentsTest, FoundPaymentsOfTheYearsWindow) {
  // Tax year 2027 runs from the day after 2027-01-15 (2026's last due date) to 2028-01-18.
  add_line(checking, "2027-01-15", -1000, "IRS USATAXPYMT");  // the year before's
  const auto first = add_line(checking, "2027-01-16", -2000, "IRS USATAXPYMT");
  add_line(checking, "2027-03-01", 5000, "IRS TREAS 310 TAX REF");  // money in
  add_line(checking, "2027-03-02", -3000, "IRS USATAXPYMT", "Transfer");
  // Matches too, yet is missing from the result because the payment added below already counts it.
  const auto linked = add_line(checking, "2027-04-15", -4000, "EFTPS");
  const auto state = add_line(checking, "2027-06-15", -6000, "ONLINE PAYMENT", "State taxes");
  add_line(checking, "2027-06-15", -7000, "ONLINE PAYMENT", "Groceries");
  const auto last = add_line(checking, "2028-01-18", -8000, "MN DOR");
  add_line(checking, "2028-01-19", -9000, "MN DOR");  // the next year's
  ASSERT_TRUE(app.add_estimated_payment(2027, "2027-04-15", 4000, "federal", linked));

  auto found = app.found_estimated_payments(2027);
  ASSERT_TRUE(found.has_value()) << found.error();
  // Amounts come back positive though the lines are negative. Both ends of the window are
  // included, and the Groceries line drops out because neither payee nor category names a tax.
  EXPECT_EQ(*found, (std::vector<FoundPayment>{
                        {first, "2027-01-16", "IRS USATAXPYMT", 2000, "federal"},
                        {state, "2027-06-15", "ONLINE PAYMENT", 6000, "state"},
                        {last, "2028-01-18", "MN DOR", 8000, "state"},
                    }));
  auto bad = app.found_estimated_payments(std::numeric_limits<std::int32_t>::min());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Choose a year.");
}

}  // namespace
}  // namespace fin_app
