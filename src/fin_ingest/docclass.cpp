/*
 * Decides what kind of document a text is, then collects the amounts and the tax year to be found
 * in it. Phrase tests run in a fixed order on a lower-cased copy, and the kind they give selects a
 * table of field rules. Each rule is searched for line by line and yields at most one amount.
 * Receipts, card statements and bills have no such table; their amounts come from the receipt and
 * bill readers, which get the text as it was written. Nothing is kept between calls.
 */
#include "fin_ingest/docclass.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "fin_core/text.h"
#include "fin_ingest/amount_words.h"
#include "fin_ingest/bill.h"
#include "fin_ingest/docclass_json.h"
#include "fin_ingest/receipt.h"
#include "fin_json/record.h"

namespace fin_ingest::docclass {

namespace text = fin_core::text;
using fin_core::Cents;

namespace {

using Phrases = std::span<const std::string_view>;

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool holds_any(std::string_view text, Phrases parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return holds(text, p); });
}

// Gives lists of different lengths one type, so that they fit in the same rule table. The view
// owns nothing, so the array behind it must live as long as the rule; the ones below are constants
// at namespace scope.
template <std::size_t N>
constexpr Phrases phrases(const std::array<std::string_view, N>& list) {
  return {list.data(), list.size()};
}

// Phrases must be written in lower case, because they are looked for in lower-cased lines.
constexpr std::array<std::string_view, 1> kWages = {"wages, tips, other compensation"};
// Used by the W-2, 1099-INT and 1099-R rules, so a change here reaches all three.
constexpr std::array<std::string_view, 1> kFederalWithheld = {"federal income tax withheld"};
constexpr std::array<std::string_view, 1> kSocialSecurityWages = {"social security wages"};
constexpr std::array<std::string_view, 1> kStateTax = {"state income tax"};
constexpr std::array<std::string_view, 1> kInterest = {"interest income"};
constexpr std::array<std::string_view, 2> kOrdinary = {"total ordinary dividends",
                                                       "ordinary dividends"};
constexpr std::array<std::string_view, 1> kQualified = {"qualified dividends"};
constexpr std::array<std::string_view, 1> kCapitalGain = {"total capital gain distr"};
// A phrase matches inside longer wording too, so this one also finds "gross proceeds".
constexpr std::array<std::string_view, 1> kProceeds = {"proceeds"};
constexpr std::array<std::string_view, 2> kCostBasis = {"cost or other basis", "cost basis"};
constexpr std::array<std::string_view, 1> kGrossDistribution = {"gross distribution"};
constexpr std::array<std::string_view, 1> kTaxable = {"taxable amount"};
constexpr std::array<std::string_view, 1> kNonemployee = {"nonemployee compensation"};
constexpr std::array<std::string_view, 1> kNetBenefits = {"net benefits"};
constexpr std::array<std::string_view, 2> kBenefitsPaid = {"total benefits paid", "benefits paid"};
constexpr std::array<std::string_view, 1> kMortgage = {"mortgage interest received"};
constexpr std::array<std::string_view, 1> kTotalIncome = {"total income"};
constexpr std::array<std::string_view, 1> kAgi = {"adjusted gross income"};
constexpr std::array<std::string_view, 1> kTaxableIncome = {"taxable income"};
constexpr std::array<std::string_view, 1> kTotalTax = {"total tax"};
constexpr std::array<std::string_view, 1> kGrossPay = {"gross pay"};
constexpr std::array<std::string_view, 1> kNetPay = {"net pay"};
constexpr std::array<std::string_view, 1> kBeginning = {"beginning balance"};
constexpr std::array<std::string_view, 2> kEnding = {"ending balance", "closing balance"};

// The order of the rules in a table is the order of the fields in the result.
constexpr std::array<FieldRule, 4> kW2Rules = {{
    {"Wages", phrases(kWages)},
    {"Federal tax withheld", phrases(kFederalWithheld)},
    {"Social Security wages", phrases(kSocialSecurityWages)},
    {"State tax withheld", phrases(kStateTax)},
}};
constexpr std::array<FieldRule, 2> kIntRules = {{
    {"Interest income", phrases(kInterest)},
    {"Federal tax withheld", phrases(kFederalWithheld)},
}};
constexpr std::array<FieldRule, 3> kDivRules = {{
    {"Ordinary dividends", phrases(kOrdinary)},
    {"Qualified dividends", phrases(kQualified)},
    {"Capital gain distributions", phrases(kCapitalGain)},
}};
constexpr std::array<FieldRule, 2> kBRules = {{
    {"Proceeds", phrases(kProceeds)},
    {"Cost basis", phrases(kCostBasis)},
}};
constexpr std::array<FieldRule, 3> kRRules = {{
    {"Gross distribution", phrases(kGrossDistribution)},
    {"Taxable amount", phrases(kTaxable)},
    {"Federal tax withheld", phrases(kFederalWithheld)},
}};
constexpr std::array<FieldRule, 1> kNecRules = {
    {{"Nonemployee compensation", phrases(kNonemployee)}}};
constexpr std::array<FieldRule, 2> kSsaRules = {{
    {"Net benefits", phrases(kNetBenefits)},
    {"Benefits paid", phrases(kBenefitsPaid)},
}};
constexpr std::array<FieldRule, 1> k1098Rules = {{{"Mortgage interest", phrases(kMortgage)}}};
constexpr std::array<FieldRule, 4> k1040Rules = {{
    {"Total income", phrases(kTotalIncome)},
    {"Adjusted gross income", phrases(kAgi)},
    {"Taxable income", phrases(kTaxableIncome)},
    {"Total tax", phrases(kTotalTax)},
}};
constexpr std::array<FieldRule, 2> kPaystubRules = {{
    {"Gross pay", phrases(kGrossPay)},
    {"Net pay", phrases(kNetPay)},
}};
// Serves both bank and brokerage statements.
constexpr std::array<FieldRule, 2> kBalanceRules = {{
    {"Beginning balance", phrases(kBeginning)},
    {"Ending balance", phrases(kEnding)},
}};

// Tried in this order over the whole text, so a year after "tax year" wins over one after "form
// w-2" even when the form name stands earlier.
constexpr std::array<std::string_view, 4> kYearPhrases = {"tax year", "for calendar year",
                                                          "form w-2", "form 1099"};

// The tests of the classifier in their order; the first that passes names the kind.
DocKind classify_lowered(std::string_view lowered, std::string_view whole) {
  const auto either = [&](std::string_view a, std::string_view b) {
    return holds(lowered, a) || holds(lowered, b);
  };
  // Both phrases are required, so a document that merely mentions form 1040 goes on to the later
  // tests.
  if (holds(lowered, "form 1040") && holds(lowered, "filing status")) return DocKind::Form1040;
  if (either("wage and tax statement", "form w-2")) return DocKind::W2;
  if (either("ssa-1099", "social security benefit statement")) return DocKind::Ssa1099;
  if (holds(lowered, "1099-int")) return DocKind::Int1099;
  if (holds(lowered, "1099-div")) return DocKind::Div1099;
  if (either("1099-b", "proceeds from broker")) return DocKind::B1099;
  if (either("1099-r", "distributions from pensions")) return DocKind::R1099;
  if (either("1099-nec", "nonemployee compensation")) return DocKind::Nec1099;
  if (either("form 1098", "mortgage interest statement")) return DocKind::Form1098;
  if (holds(lowered, "net pay") && either("gross pay", "earnings")) return DocKind::Paystub;
  // Must come before the test for "statement period", which a card statement may hold as well and
  // which would make it a bank statement.
  if (holds(lowered, "minimum payment") && either("new balance", "credit limit")) {
    return DocKind::CardStatement;
  }
  if (either("statement period", "beginning balance")) {
    constexpr std::array<std::string_view, 3> kBrokerage = {"holdings", "securities", "portfolio"};
    return holds_any(lowered, kBrokerage) ? DocKind::BrokerageStatement : DocKind::BankStatement;
  }
  // These two readers are asked only when no phrase above has settled the kind, so a receipt that
  // also passes as a bill is a bill.
  if (bill::is_bill(whole)) return DocKind::Bill;
  if (is_receipt(whole)) return DocKind::Receipt;
  return DocKind::Document;
}

}  // namespace

DocKind classify(std::string_view whole) {
  return classify_lowered(text::to_lower(whole), whole);
}

std::span<const FieldRule> field_rules(DocKind kind) {
  switch (kind) {
    case DocKind::W2:
      return kW2Rules;
    case DocKind::Int1099:
      return kIntRules;
    case DocKind::Div1099:
      return kDivRules;
    case DocKind::B1099:
      return kBRules;
    case DocKind::R1099:
      return kRRules;
    case DocKind::Nec1099:
      return kNecRules;
    case DocKind::Ssa1099:
      return kSsaRules;
    case DocKind::Form1098:
      return k1098Rules;
    case DocKind::Form1040:
      return k1040Rules;
    case DocKind::Paystub:
      return kPaystubRules;
    case DocKind::BankStatement:
    case DocKind::BrokerageStatement:
      return kBalanceRules;
    // Receipts, card statements, bills and plain documents end here. The empty span makes the rule
    // loop in extract_fields do nothing.
    default:
      return {};
  }
}

std::vector<Cents> amount_words(std::string_view piece) {
  return receipt_amount_words(piece);
}

// Takes the first amount after the phrase on its own line, or else the first on the line below. A
// phrase with no amount in either place does not end the search: the rule's other phrases and the
// later lines still get their turn, so a heading that names the field does not hide the figure
// further down.
std::optional<DocField> find_field(const FieldRule& rule, std::string_view whole) {
  const std::vector<std::string_view> lines = bill::split_lines(whole);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The rest of the line is taken from the lower-cased copy, where the phrase was found:
    // lower-casing can change a character's length but never digits, "$", "," or blanks.
    const std::string lowered = text::to_lower(lines[i]);
    for (std::string_view phrase : rule.phrases) {
      const auto at = lowered.find(phrase);
      if (at == std::string::npos) continue;
      // Only what follows the phrase counts, so a box number printed to the left of it is not
      // taken for the amount.
      if (auto own = amount_words(std::string_view(lowered).substr(at + phrase.size()));
          !own.empty()) {
        return DocField{std::string(rule.label), own.front()};
      }
      // The last line has no line below it to read.
      if (i + 1 < lines.size()) {
        if (auto next = amount_words(lines[i + 1]); !next.empty()) {
          return DocField{std::string(rule.label), next.front()};
        }
      }
    }
  }
  return std::nullopt;
}

namespace {

std::optional<std::int32_t> tax_year_lowered(std::string_view lowered) {
  for (std::string_view phrase : kYearPhrases) {
    const auto at = lowered.find(phrase);
    if (at == std::string_view::npos) continue;
    // The search starts behind the phrase, so the digits of the phrase itself are not read: "form
    // 1099-int 2023" gives 2023, not 1099.
    const auto digit = lowered.find_first_of("0123456789", at + phrase.size());
    // Failing here or at the checks below moves on to the next phrase; only the first place where
    // each phrase stands is tried.
    if (digit == std::string_view::npos) continue;
    const std::string_view four = lowered.substr(digit, 4);
    std::int32_t year = 0;
    const auto [end, error] = std::from_chars(four.data(), four.data() + four.size(), year);
    // All four characters must be digits. After "tax year 12/31/2023" the piece is "12/3", where
    // the number ends after 12, so it is refused. The range keeps out form numbers such as 1040.
    if (error == std::errc{} && end == four.data() + four.size() && year >= 1990 && year <= 2100) {
      return year;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> tax_year(std::string_view whole) {
  return tax_year_lowered(text::to_lower(whole));
}

DocFields extract_fields(std::string_view whole) {
  // Lower-cased once and used for both the kind and the year.
  const std::string lowered = text::to_lower(whole);
  DocFields out;
  out.kind = classify_lowered(lowered, whole);
  for (const FieldRule& rule : field_rules(out.kind)) {
    // A field that is not found is left out, so a caller can tell it from an amount of zero.
    if (auto field = find_field(rule, whole)) out.fields.push_back(std::move(*field));
  }
  if (out.kind == DocKind::Receipt) {
    if (auto total = receipt_total(whole).total_cents) out.fields.push_back({"Total", *total});
  }
  // Has to be set before the bill facts are read, since the statement date only fills in when the
  // text names no tax year.
  out.year = tax_year_lowered(lowered);
  if (out.kind == DocKind::CardStatement || out.kind == DocKind::Bill) {
    const bill::BillFacts facts = bill::read_bill(whole);
    // Each of the two amounts is added only if the bill reader found it, so a card statement or
    // bill may end up with no fields.
    if (facts.amount_due_cents) out.fields.push_back({"Amount due", *facts.amount_due_cents});
    if (facts.minimum_due_cents) out.fields.push_back({"Minimum due", *facts.minimum_due_cents});
    if (!out.year && facts.statement_date) {
      out.year = static_cast<std::int32_t>(facts.statement_date->year());
    }
  }
  return out;
}

std::string serialize_doc_field_list(const std::vector<DocField>& fields) {
  return fin_json::json_to_text(fields);
}

// Counterpart of serialize_doc_field_list. Both work on the same DocField type, so changing its
// record form affects texts already written.
fin_json::Result<std::vector<DocField>> read_doc_field_list(std::string_view text) {
  return fin_json::json_from_text<std::vector<DocField>>(text);
}

}  // namespace fin_ingest::docclass
