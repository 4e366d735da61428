/*
 * Feeds short bill texts to read_bill and its helper steps and compares what they find. Several
 * tests run a table of cases, with a trace or message naming the case that failed. The expected
 * values depend on the reader's phrase lists and their order and on the biller table, so a change
 * there can alter results in several tests. Amounts are expected in cents, and an absent fact as
 * nullopt or an empty string.
 */
#include "fin_ingest/bill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fin_ingest/billers.h"
#include "fin_ingest/doc_kind.h"
#include "fin_ingest/test_support.h"

namespace fin_ingest::bill {
namespace {

using fin_ingest::testing::day;
using K = billers::BillerKind;

// The service is "Electric" because the text says "Minimum Amount Due"; the words "minimum
// payment" would make it "Credit card". That same line must not serve as the amount due, and the
// due date stands on the line below its label.
TEST(BillReader, KnownBillerWithEverything) {
  const BillFacts facts = read_bill(
      "Your monthly statement\r\n"
      "Visit www.pse.com or call us\r\n"
      "Statement Date: March 1, 2025\r\n"
      "Account number: 2200-1234-5678\r\n"
      "Electric service 540 kWh\r\n"
      "Minimum Amount Due $25.00\r\n"
      "Total Amount Due $310.40\r\n"
      "Payment due date\r\n"
      "03/21/2025\r\n");
  EXPECT_EQ(facts, (BillFacts{.biller = "Puget Sound Energy",
                              .known_biller = true,
                              .biller_kind = K::Utility,
                              .service = "Electric",
                              .statement_date = day(2025, 3, 1),
                              .due_date = day(2025, 3, 21),
                              .amount_due_cents = 31'040,
                              .minimum_due_cents = 2'500,
                              .last4 = "5678"}));
}

TEST(BillReader, BillerFromTheHeading) {
  struct Case {
    std::string_view text, biller;
  };
  // Lines with a digit or a stop word, such as "123 Main Street" and "Statement of account", are
  // no candidates, which leaves "Hello Services".
  const Case cases[] = {
      // The first line naming a company wins over an earlier candidate.
      {"Greenfield Valley\nNORTHWIND POWER CO\nAmount due $12.00", "Northwind Power"},
      {"Acme Corp.\nRiverside Water District\n", "Riverside Water District"},  // "corp." no word
      {"Acme Corp.\n", "Acme"},  // no company line: the first candidate, cleaned
      {"123 Main Street\nStatement of account\nHello Services\n", "Hello Services"},
      {"An extremely long heading line that runs past forty-eight letters\nZed Energy",
       "Zed Energy"},
      {"Page 1\nTotal 5.00\n", ""},
      {"Pa\n", ""},                                          // fewer than three letters
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nLate Utility\n", ""},  // only the first ten lines count
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BillFacts facts = read_bill(c.text);
    EXPECT_EQ(facts.biller, c.biller);
    EXPECT_FALSE(facts.known_biller);
    EXPECT_EQ(facts.biller_kind, std::nullopt);
  }
}

TEST(BillReader, FindBiller) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> biller;
  };
  // With two known billers in the text, the one named first wins, whatever their order in the
  // table.
  const Case cases[] = {
      {"Paid to JPMorgan Chase; later Capital One", "Chase"},
      {"Capital One first, then jpmorgan chase", "Capital One"},
      {"USAAA member services", std::nullopt},  // usaa at the start of a longer word
      {"usaa member services", "USAA"},
      {"Questions? chime.com/help", "Chime"},
      {"Premera Blue Cross of Alaska", "Premera Blue Cross"},  // "blue cross" stands later
      {"PG&E statement", "Pacific Gas and Electric"},
      {"Verizon Wireless via AT&T reseller", "Verizon"},
      {"ÉCON EDISON", std::nullopt},  // a letter of another script is a letter
      {"nothing known here", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const billers::Biller* found = billers::find_biller(c.text);
    ASSERT_EQ(found != nullptr, c.biller.has_value());
    if (found != nullptr) {
      EXPECT_EQ(found->name, *c.biller);
    }
  }
  // Pins the table's size, so adding or removing a row means changing this number.
  EXPECT_EQ(billers::BILLERS.size(), 111u);
  std::size_t with_domain = 0;
  for (const auto& row : billers::BILLERS) {
    for (std::string_view phrase : row.phrases) {
      if (phrase.find(".com") != std::string_view::npos ||
          phrase.find(".org") != std::string_view::npos) {
        ++with_domain;
      }
    }
  }
  EXPECT_EQ(with_domain, 49u);
}

TEST(BillReader, AmountsDatesAndDigits) {
  struct Case {
    std::string_view text;
    std::optional<fin_core::Cents> due, minimum;
  };
  // For "Minimum payment: 15.00 amount due 80.00" the word "minimum" stands before "amount due",
  // so no amount due is found, while the minimum takes the first amount after its own label.
  // "Amount due: 0.00" is a found zero, not an absent amount.
  const Case cases[] = {
      {"Minimum Amount Due $25.00\nTotal Amount Due $310.40", 31'040, 2'500},
      {"Past amount due $50.00", std::nullopt, std::nullopt},
      {"Minimum payment: 15.00 amount due 80.00", std::nullopt, 1'500},
      {"Amount Due\n$84.12", 8'412, std::nullopt},
      {"Amount Due $120\n", std::nullopt, std::nullopt},  // no point, and no next line
      {"Amount due: 0.00", 0, std::nullopt},
      {"New balance (1,234.56)", 123'456, std::nullopt},
      {"Total due 12.345\nAmount due 7.50.", 750, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BillFacts facts = read_bill(c.text);
    EXPECT_EQ(facts.amount_due_cents, c.due);
    EXPECT_EQ(facts.minimum_due_cents, c.minimum);
  }

  // Four of the eight words count. "$120" has no dot, "-45.00" and "45.00CR" hold other
  // characters, "12.345" is refused by the money parser, and "3.5:" is read as 3.50.
  EXPECT_EQ(amount_words("$1,234.56 (45.00) 12.50. $120 -45.00 12.345 45.00CR 3.5:"),
            (std::vector<fin_core::Cents>{123'456, 4'500, 1'250, 350}));

  EXPECT_EQ(read_bill("Billing period 01/05/2025 - 02/04/2025").statement_date, day(2025, 2, 4));
  EXPECT_EQ(
      read_bill("Bill date: 2025-01-31\nBilling period 01/05/2025 - 02/04/2025").statement_date,
      day(2025, 1, 31));
  // The label "statement date" is there, but neither its line nor the next holds a date, so the
  // period's last date is used.
  EXPECT_EQ(read_bill("Statement date\nnone here\nService from Jan 3, 2025 to Feb 2, 2025")
                .statement_date,
            day(2025, 2, 2));

  EXPECT_EQ(read_bill("Account number: XXXX-XXXX-1234").last4, "1234");
  EXPECT_EQ(read_bill("Acct #: 12\nAccount ending in 9876").last4, "9876");
  EXPECT_EQ(read_bill("Acct #: 12").last4, std::nullopt);
  // The run starts at "1", goes on through the hyphen, space and "x", and ends at the "e" of
  // "end", so 78 is not reached.
  EXPECT_EQ(account_digits("no: ab 12-34 x56 end 78"), "123456");
}

TEST(BillReader, Services) {
  struct Case {
    std::string_view text, service;
  };
  // In the first case "kwh" and "electricity" match too, but the credit card row is tried first.
  // Where no phrase matches, as for "GEICO", the biller's kind decides.
  const Case cases[] = {
      {"City Power\nElectricity used 300 kWh\nMinimum payment $10.00", "Credit card"},
      {"Capital One\nNew balance 10.00", "Credit card"},  // a card biller
      {"Verizon\nTotal due 80.00", "Phone"},
      {"Xfinity\nTotal due 80.00", "Internet"},
      {"GEICO\nTotal due 80.00", "Insurance"},
      {"Chase Bank\nTotal due 80.00", ""},  // a bank says nothing of its service
      {"Metro Sewer Authority\nsewer charge", "Water"},
      {"Natural gas delivery 20 therms", "Gas"},
      {"Escrow for taxes", "Mortgage"},
      {"Recycling pickup", "Trash"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_bill(c.text).service, c.service);
  }
  EXPECT_EQ(read_bill(""), BillFacts{});
}

TEST(BillReader, IsBill) {
  EXPECT_TRUE(is_bill("Please pay by 3/1\nNew balance 10.00"));
  EXPECT_FALSE(is_bill("Due date 3/1"));
  EXPECT_FALSE(is_bill("Total due 10.00"));
}

TEST(BillReader, CleanBillerName) {
  // Short words keep their capitals, so "BIG SKY GAS" is unchanged and "DU" stays. "THE" has three
  // letters as well, but as a small word it is lowered.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"NORTHWIND POWER CO", "Northwind Power"},
      {"Acme Co.", "Acme"},
      {"INC", "INC"},
      {"BIG SKY GAS", "BIG SKY GAS"},
      {"THE WATER DISTRICT OF SPRINGFIELD", "the Water District of Springfield"},
      {"  Acme,  Widgets;  LLC, ", "Acme Widgets"},
      {"ACME CORP. INC", "Acme"},  // suffixes dropped while more than one word is left
      {"ÉLECTRICITÉ DU NORD", "Électricité DU Nord"},
      {"eBay Marketplace", "eBay Marketplace"},  // not all capitals: left alone
      {"1234 5678", "1234 5678"},                // no letters
      {",;", ""},
      {"", ""},
  };
  for (const auto& [name, cleaned] : cases) {
    EXPECT_EQ(clean_biller_name(name), cleaned) << name;
  }
  // title_case_name does not ask whether the words are in capitals; clean_biller_name does that
  // before calling it. So "straße" gets a capital here.
  EXPECT_EQ(title_case_name({"OF", "ÖSTER", "ab", "straße"}),
            (std::vector<std::string>{"of", "Öster", "ab", "Straße"}));
}

TEST(DocKinds, TaxFormsFirst) {
  using docclass::DocKind;
  EXPECT_EQ(docclass::label(DocKind::W2), "W-2");
  EXPECT_EQ(docclass::label(DocKind::Form1040), "1040");
  EXPECT_EQ(docclass::label(DocKind::CardStatement), "Credit card statement");
  EXPECT_EQ(docclass::label(DocKind::Document), "Document");
  // Document must stay the last kind: the count is one more than its value.
  EXPECT_EQ(static_cast<int>(DocKind::Document) + 1, static_cast<int>(docclass::kDocKindCount));
  EXPECT_TRUE(docclass::is_tax_form(DocKind::Ssa1099));
  EXPECT_FALSE(docclass::is_tax_form(DocKind::Paystub));
}

}  // namespace
}  // namespace fin_ingest::bill
