#include "fin_ingest/paystub.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fin_ingest/bill.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest::paystub {
namespace {

using fin_ingest::testing::day;
using Kind = PaystubError::Kind;

TEST(Paystub, ReadsAWholeStub) {
  const auto facts = read_paystub(
      "Employer: Acme Payroll Co.\r\n"
      "Pay Date: 01/15/2025\r\n"
      "Pay period start 2025-01-01   Period end: 2025-01-14\r\n"
      "Gross Pay                     2,500.00\r\n"
      "Federal Income Tax  -150.00\r\n"
      "State Tax           (50.00)\r\n"
      "Social Security / Medicare     191.25\r\n"
      "401(k) contribution            100.00\r\n"
      "Dental                          10.00\r\n"
      "Net Pay                      1,807.50\r\n");
  ASSERT_TRUE(facts) << facts.error().text();
  EXPECT_EQ(*facts, (PaystubFacts{.employer = "Acme Payroll Co.",
                                  .gross_cents = 250'000,
                                  .federal_tax_cents = 15'000,
                                  .state_tax_cents = 5'000,
                                  .social_security_cents = 19'125,
                                  .medicare_cents = 19'125,
                                  .retirement_cents = 10'000,
                                  .benefits_cents = 1'000,
                                  .net_cents = 180'750,
                                  .pay_date = day(2025, 1, 15),
                                  .period_start = day(2025, 1, 1),
                                  .period_end = day(2025, 1, 14)}));
}

TEST(Paystub, Errors) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  const Case cases[] = {
      {"Net pay 1,900.00", Kind::GrossNotFound},
      {"", Kind::GrossNotFound},
      {"Gross pay 2,500.00", Kind::NetNotFound},
      {"Gross pay 2,500.00\nNet pay none", Kind::NetNotFound},
      {"Gross pay 100.00\nNet pay 100.01", Kind::DoesNotAddUp},
  };
  for (const Case& c : cases) {
    const auto facts = read_paystub(c.text);
    ASSERT_FALSE(facts) << c.text;
    EXPECT_EQ(facts.error().kind, c.kind) << c.text;
  }
  EXPECT_EQ(PaystubError{Kind::GrossNotFound}.text(),
            "I couldn't find the gross pay on this paystub.");
  EXPECT_EQ(PaystubError{Kind::NetNotFound}.text(), "I couldn't find the net pay on this paystub.");
  EXPECT_EQ(PaystubError{Kind::DoesNotAddUp}.text(),
            "The paystub's numbers don't add up (gross minus deductions is far from net pay).");
}

TEST(Paystub, TheOneSidedCheck) {
  struct Case {
    std::string_view deductions;
    bool adds_up;
  };
  const Case cases[] = {
      {"Federal withholding 603.00", true},   // 1,897.00 is within 5.00 of 1,900.00
      {"Federal withholding 605.00", true},   // exactly 5.00 short
      {"Federal withholding 606.00", false},  // 6.00 short
      {"", true},                             // no deductions at all
      {"Medical 1.00", true},                 // more left than net: never refused
      // Two lines of one group add up; one line counts once per group however many labels.
      {"FIT 300.00 fed withholding\nFederal income tax 306.00", false},
      // "benefits" holds "fit": the line counts as federal tax too.
      {"Health benefits 303.00\nState tax 300.00", false},
  };
  for (const Case& c : cases) {
    const std::string text =
        "Gross pay 2,500.00\nNet pay 1,900.00\n" + std::string(c.deductions) + "\n";
    const auto facts = read_paystub(text);
    EXPECT_EQ(facts.has_value(), c.adds_up) << c.deductions;
  }
  // Net above gross fails whatever the deductions.
  EXPECT_FALSE(read_paystub("Gross pay 100.00\nNet pay 200.00"));
}

TEST(Paystub, Steps) {
  const auto lines_of = [](std::string_view text) { return bill::split_lines(text); };
  constexpr std::array<std::string_view, 2> kGross = {"gross pay", "total earnings"};
  // The first amount of the whole line, even an hours figure before the label.
  EXPECT_EQ(labelled_amount(kGross, lines_of("Regular 80.00 hrs gross pay 2,500.00")), 8'000);
  // A heading without amounts passes to the next line holding a label.
  EXPECT_EQ(labelled_amount(kGross, lines_of("GROSS PAY\nRate 25.00\nTotal earnings 10.00")),
            1'000);
  EXPECT_EQ(labelled_amount(kGross, lines_of("Gross pay 2,500")), std::nullopt);

  EXPECT_EQ(line_amounts("-150.00 $1,234.56- (7.00) 12 1.2.3 3.5"),
            (std::vector<Cents>{15'000, 123'456, 700, 350}));

  constexpr std::array<std::string_view, 3> kPayDate = {"pay date", "check date", "payment date"};
  // A date as one piece after the label (pieces cut at blanks and ":").
  EXPECT_EQ(labelled_date(kPayDate, lines_of("Pay date:01/15/2025")), day(2025, 1, 15));
  EXPECT_EQ(labelled_date(kPayDate, lines_of("01/02/2025 check date x 2025-01-16")),
            day(2025, 1, 16));
  // Spread over words, a date is found only when one piece alone parses.
  EXPECT_EQ(labelled_date(kPayDate, lines_of("Pay date: Jan 15, 2025")), std::nullopt);
  EXPECT_EQ(labelled_date(kPayDate, lines_of("Pay date: soon\nCheck date 20250117")),
            day(2025, 1, 17));

  // The employer: after the first ":", or the whole line.
  const auto employer = [](std::string_view line) {
    const std::string text = std::string(line) + "\nGross pay 1.00\nNet pay 1.00";
    return read_paystub(text)->employer;
  };
  EXPECT_EQ(employer("  Company  "), "Company");
  EXPECT_EQ(employer("EMPLOYER NAME: Northwind: West"), "Northwind: West");
  EXPECT_EQ(employer("Our employer: x"), "");
}

TEST(Paystub, GroupTotalThatDoesNotFit) {
  constexpr std::array<std::string_view, 1> kFit = {"fit"};
  EXPECT_EQ(group_total(kFit, bill::split_lines("fit 90000000000000000.00\nfit "
                                                "90000000000000000.00")),
            std::nullopt);
  EXPECT_EQ(group_total(kFit, bill::split_lines("fit 1.00\nfit none\nfit 2.00")), 300);
}

}  // namespace
}  // namespace fin_ingest::paystub
