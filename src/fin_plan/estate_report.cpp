/*
 * Settles an estate by passing five buckets of money through a fixed sequence of deductions and
 * handing the rest to the heirs. Costs and charity drain the buckets one at a time in a set order,
 * while estate and inheritance taxes are taken from all of them in proportion. Each step works on
 * what the earlier ones left, so reordering steps changes the amounts. Every deduction is also
 * recorded as a link from bucket to use. The state rules, tax functions and link helpers can also
 * be called on their own.
 */
#include "fin_plan/estate_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "fin_core/text.h"
#include "fin_plan/tax/rounding.h"

namespace fin_plan::estate_report {
namespace {

using tax::add_cents;
using tax::round_cents;
using tax::sub_cents;

// The values index Buckets and kBucketNames and must stay in the same order as those names.
enum Index : std::size_t { kDeferred, kTaxable, kRoth, kReal, kCash };

// Every bucket appears once in each order, so a payment falls short only when the whole estate is
// used up.
constexpr std::array<std::size_t, 5> kCostOrder = {kCash, kTaxable, kReal, kRoth, kDeferred};
constexpr std::array<std::size_t, 5> kCharityOrder = {kDeferred, kTaxable, kCash, kReal, kRoth};

// The federal exemptions are in cents (15 million dollars, or 30 million if married), while the
// state table and the Connecticut cap are in whole dollars.
constexpr Cents kFederalExemption = 1'500'000'000;
constexpr Cents kFederalExemptionMarried = 3'000'000'000;
constexpr double kFederalRate = 0.4;
constexpr double kCtTaxCapDollars = 15'000'000;

// Columns follow the fields of StateEstateRule. Equal bottom and top rates, as for CT and VT, mean
// a flat tax above the exemption.
constexpr std::array<StateEstateRule, 13> kStateRules = {{
    {"CT", 15'000'000, 0.12, 0.12, 15'000'000, false},
    {"DC", 4'988'400, 0.112, 0.16, 10'040'000, false},
    {"HI", 5'490'000, 0.10, 0.20, 10'000'000, false},
    {"IL", 4'000'000, 0.008, 0.16, 10'040'000, false},
    {"MA", 2'000'000, 0.008, 0.16, 10'040'000, false},
    {"MD", 5'000'000, 0.008, 0.16, 10'040'000, false},
    {"ME", 7'160'000, 0.08, 0.12, 13'160'000, false},
    {"MN", 3'000'000, 0.13, 0.16, 10'100'000, false},
    {"NY", 7'350'000, 0.0306, 0.16, 10'100'000, true},
    {"OR", 1'000'000, 0.10, 0.16, 9'500'000, false},
    {"RI", 1'838'056, 0.008, 0.16, 10'040'000, false},
    {"VT", 5'000'000, 0.16, 0.16, 5'000'000, false},
    {"WA", 3'000'000, 0.10, 0.20, 9'000'000, false},
}};

// A rate as the report uses it: held to 0..cap, not-a-number as 0.
double held_rate(double rate, double cap) {
  // The negated test also catches not-a-number, which std::min would not reliably turn into 0.
  if (!(rate > 0)) return 0;
  return std::min(rate, cap);
}

Cents times(Cents cents, double rate) {
  return round_cents(static_cast<double>(cents) * rate);
}

// The two-letter code in upper case, or none.
std::optional<std::string> state_code(std::string_view state) {
  // Only the length is checked here; a two-character code that matches no rule ends up with no
  // tax.
  if (state.size() != 2) return std::nullopt;
  return fin_core::text::ascii_uppercase(state);
}

Cents total(const Buckets& buckets) {
  Cents sum = 0;
  for (Cents c : buckets) sum = add_cents(sum, c);
  return sum;
}

// Drains the buckets one after another until the amount is paid; gives what was paid.
Cents pay_in_order(Buckets& buckets, std::vector<EstateLink>& links,
                   std::span<const std::size_t> order, std::string_view destination, Cents owed) {
  Cents paid = 0;
  for (std::size_t bucket : order) {
    // With 700 owed, 500 in the first bucket and 400 in the second, this gives 500 and then 200.
    // Once everything is paid, give is 0 and the remaining buckets are skipped.
    const Cents give = std::min(owed - paid, buckets[bucket]);
    if (give <= 0) continue;
    buckets[bucket] -= give;
    paid += give;
    add_link(links, bucket, destination, give);
  }
  return paid;
}

}  // namespace

std::optional<StateEstateRule> state_estate_rule(std::string_view state) {
  const auto code = state_code(state);
  if (!code) return std::nullopt;
  for (const StateEstateRule& rule : kStateRules)
    if (rule.state == *code) return rule;
  return std::nullopt;
}

std::pair<Cents, bool> state_estate_tax(std::string_view state, Cents cents) {
  const auto rule = state_estate_rule(state);
  if (!rule) return {0, false};
  const double dollars = static_cast<double>(cents) / 100.0;
  // An estate exactly at the exemption owes nothing.
  if (rule->exemption >= dollars) return {0, false};

  // For New York the limit is 1.05 x 7,350,000 = 7,717,500 dollars. At 7,700,000 only the 350,000
  // above the exemption is taxed; at 7,800,000 all of it is.
  const bool cliff = rule->cliff && dollars > 1.05 * rule->exemption;
  // Past New York's cliff the whole estate is taxed, as if there were no exemption.
  const double exemption_used = cliff ? 0.0 : rule->exemption;
  const double taxed = dollars - exemption_used;
  if (taxed <= 0) return {0, cliff};

  const double bottom = rule->bottom_rate;
  const double top = rule->top_rate;
  // top_at is used as an estate size, so the exemption is subtracted to get the width of the
  // rising part: 9,000,000 - 3,000,000 = 6,000,000 for WA. VT gives 0, which the flat branch below
  // must catch before the division by span.
  const double span = std::max(rule->top_at - exemption_used, 0.0);
  double tax = 0;
  // Example for the rising part: a WA estate of 4,000,000 dollars has 1,000,000 taxed, giving 0.10
  // x 1,000,000² / 12,000,000 = 8,333.33 plus 100,000, or 108,333.33.
  if (bottom == top || span == 0) {
    tax = top * taxed;
  } else if (taxed <= span) {
    // The marginal rate rises evenly from the bottom to the top rate over the span.
    tax = (top - bottom) * taxed * taxed / (2 * span) + bottom * taxed;
  } else {
    // The full span is taxed at the average of the two rates and the rest at the top rate. A WA
    // estate of 10,000,000 pays 900,000 + 200,000. Both formulas agree at taxed == span, so the
    // tax does not jump there.
    tax = (bottom + top) * span * 0.5 + (taxed - span) * top;
  }
  // At 12% the cap starts to bind when 125 million dollars are taxed, an estate of 140 million.
  if (rule->state == "CT") tax = std::min(tax, kCtTaxCapDollars);
  return {round_cents(tax * 100.0), cliff};
}

// Works on one heir's inheritance, so each heir gets the threshold in full. Thresholds are in
// cents: a close relative in NE inheriting 15,000,000 pays 1% of the 5,000,000 above 10,000,000,
// which is 50,000.
Cents inheritance_tax(std::string_view state, Cents inherited, bool close_family) {
  const auto code = state_code(state);
  if (!code) return 0;
  const auto above = [inherited](Cents threshold) {
    return std::max<Cents>(0, sub_cents(inherited, threshold));
  };
  if (*code == "PA") return times(above(0), close_family ? 0.045 : 0.15);
  if (*code == "NE")
    return close_family ? times(above(10'000'000), 0.01) : times(above(2'500'000), 0.15);
  if (*code == "NJ") return close_family ? 0 : times(above(0), 0.15);
  if (*code == "KY" || *code == "MD") return close_family ? 0 : times(above(100'000), 0.10);
  return 0;
}

// Answers for the state alone, even where close family pays nothing. The codes must match those
// handled in inheritance_tax.
bool has_inheritance_tax(std::string_view state) {
  const auto code = state_code(state);
  return code &&
         (*code == "PA" || *code == "NE" || *code == "NJ" || *code == "KY" || *code == "MD");
}

void add_link(std::vector<EstateLink>& links, std::size_t bucket, std::string_view destination,
              Cents cents) {
  // The bucket number is not checked and must be below kBucketCount.
  const std::string_view from = kBucketNames[bucket];
  for (EstateLink& link : links) {
    if (link.from == from && link.to == destination) {
      link.cents = add_cents(link.cents, cents);
      return;
    }
  }
  links.push_back({std::string(from), std::string(destination), cents});
}

Cents take_proportionally(Buckets& buckets, std::vector<EstateLink>& links,
                          std::string_view destination, Cents amount) {
  // std::clamp needs a total that is not negative, which holds because estate_report starts every
  // bucket at 0 or more and no step takes more than a bucket has.
  const Cents take = std::clamp<Cents>(amount, 0, total(buckets));
  // Also covers empty buckets, so allocate is not called with weights that are all 0.
  if (take == 0) return 0;
  std::array<std::uint64_t, kBucketCount> weights{};
  for (std::size_t i = 0; i < kBucketCount; ++i)
    weights[i] = static_cast<std::uint64_t>(std::max<Cents>(buckets[i], 0));
  const std::vector<Cents> parts = fin_core::money::allocate(take, weights);
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    // Capping at the balance keeps a bucket from going negative whatever part it was given.
    const Cents give = std::min(parts[i], buckets[i]);
    if (give <= 0) continue;
    buckets[i] -= give;
    add_link(links, i, destination, give);
  }
  return take;
}

EstateBreakdown estate_report(const EstateInput& input) {
  const auto at_least_0 = [](Cents c) { return std::max<Cents>(c, 0); };
  EstateBreakdown out;
  out.year = input.year;
  out.state = fin_core::text::ascii_uppercase(input.state);
  std::vector<EstateLink>& links = out.links;

  // 1. The buckets and their starting amounts.
  Buckets b{};
  b[kDeferred] = at_least_0(input.deferred_cents);
  b[kTaxable] = at_least_0(input.taxable_cents);
  b[kRoth] = at_least_0(input.roth_cents);
  b[kReal] = at_least_0(input.real_estate_cents);
  b[kCash] = at_least_0(input.cash_cents);
  // A copy from before any deduction; the gross estate, the probate base and the step-up gain are
  // all measured on it.
  const Buckets start = b;
  out.assets.assign(start.begin(), start.end());

  // 2. Selling the home.
  out.selling_cents =
      std::clamp<Cents>(times(b[kReal], held_rate(input.selling_cost_rate, 0.2)), 0, b[kReal]);
  if (out.selling_cents > 0) {
    b[kReal] -= out.selling_cents;
    add_link(links, kReal, "selling", out.selling_cents);
  }

  // 3. The gross estate counts the home before its selling costs.
  out.gross_cents = total(start);

  // 4-6. Debts, the final return and administration, cash first.
  const Cents owed = at_least_0(input.debts_cents);
  out.debts_cents = pay_in_order(b, links, kCostOrder, "debts", owed);
  if (out.debts_cents < owed)
    out.notes.emplace_back(
        "The estate does not cover every debt; what is left unpaid is not passed on to heirs.");
  out.final_return_cents =
      pay_in_order(b, links, kCostOrder, "finalReturn", at_least_0(input.final_return_tax_cents));
  // Probate covers taxable, real estate and cash at their starting amounts, so debts already paid
  // do not lower the administration cost. Deferred and Roth money stay out of it.
  const Cents probate = add_cents(add_cents(start[kTaxable], start[kReal]), start[kCash]);
  out.admin_cents = pay_in_order(b, links, kCostOrder, "admin",
                                 at_least_0(times(probate, held_rate(input.admin_rate, 0.2))));

  // 7. Charity, pre-tax money first: it carries income tax for heirs and none for a charity.
  out.charity_cents =
      pay_in_order(b, links, kCharityOrder, "charity",
                   at_least_0(times(out.gross_cents, held_rate(input.charity_share, 1.0))));
  // add_link keeps one link per bucket and destination, so a single match holds the whole amount.
  for (const EstateLink& link : links)
    if (link.from == kBucketNames[kDeferred] && link.to == "charity")
      out.charity_from_deferred_cents = link.cents;

  // 8. State estate tax.
  const auto [state_tax, cliff] = state_estate_tax(out.state, total(b));
  out.state_tax_cents = take_proportionally(b, links, "stateTax", state_tax);
  out.state_cliff = cliff;

  // 9. Federal estate tax on what is left above the exemption.
  out.federal_exemption_cents = input.married ? kFederalExemptionMarried : kFederalExemption;
  // The state tax has already left the buckets and so reduces this base. If 16,000,000 dollars
  // remain for a single person, 1,000,000 is taxed and 400,000 is due.
  const Cents federal_taxable = at_least_0(sub_cents(total(b), out.federal_exemption_cents));
  out.federal_tax_cents =
      take_proportionally(b, links, "federalTax", times(federal_taxable, kFederalRate));

  // 10. The heirs with a share, or one close-family "Heirs".
  std::vector<EstateHeir> heirs;
  // Heirs without a share are dropped, so positions in out.heirs can differ from input.heirs. From
  // here on heirs, weights and out.heirs share one index.
  for (const EstateHeir& heir : input.heirs)
    if (heir.weight > 0) heirs.push_back(heir);
  // Guarantees at least one heir, which the division by weight_sum and the later use of
  // out.heirs[0] rely on.
  if (heirs.empty()) heirs.push_back({"Heirs", 1.0, true});
  double weight_sum = 0;
  for (const EstateHeir& heir : heirs) weight_sum += heir.weight;
  std::vector<std::uint64_t> weights;
  bool any_weight = false;
  for (const EstateHeir& heir : heirs) {
    // Weights count relative to their sum and need not add up to 10,000: 5,000 and 2,500 become
    // shares of 6,667 and 3,333 basis points.
    const double part = heir.weight / weight_sum;
    // allocate takes whole numbers, so each part is scaled to 1e12 to keep small shares distinct.
    // If the sum overflows to infinity, parts become 0 or not-a-number, and both end up as 0.
    const double scaled = std::isfinite(part) ? std::round(part * 1e12) : 0.0;
    weights.push_back(static_cast<std::uint64_t>(std::clamp(scaled, 0.0, 1e12)));
    any_weight = any_weight || weights.back() > 0;
    HeirShare share;
    share.name = heir.name;
    share.share_bp = round_cents(part * 10'000.0);
    out.heirs.push_back(std::move(share));
  }
  // Only weights beyond any real share could round every part to 0: split evenly then.
  if (!any_weight) std::fill(weights.begin(), weights.end(), 1);

  // 11-12. What each heir inherits, and the inheritance tax on it.
  const std::vector<Cents> inherited = fin_core::money::allocate(total(b), weights);
  Cents inheritance_sum = 0;
  for (std::size_t i = 0; i < heirs.size(); ++i) {
    out.heirs[i].inherited_cents = inherited[i];
    out.heirs[i].inheritance_tax_cents =
        inheritance_tax(out.state, inherited[i], heirs[i].close_family);
    inheritance_sum = add_cents(inheritance_sum, out.heirs[i].inheritance_tax_cents);
  }
  // Taken from all buckets, deferred included, so less pre-tax money is left for the income tax in
  // the next step.
  out.inheritance_tax_cents = take_proportionally(b, links, "inheritanceTax", inheritance_sum);

  // 13. The heirs' income tax on the pre-tax money.
  const Cents deferred_left = b[kDeferred];
  Cents income_tax = std::clamp<Cents>(
      times(deferred_left, held_rate(input.heir_income_tax_rate, 0.5)), 0, deferred_left);
  if (income_tax >= 1) {
    b[kDeferred] -= income_tax;
    add_link(links, kDeferred, "heirIncomeTax", income_tax);
  } else {
    income_tax = 0;
  }
  out.heir_income_tax_cents = income_tax;

  // 14. Everything left goes to the heirs.
  out.roth_to_heirs_cents = b[kRoth];
  for (std::size_t i = 0; i < kBucketCount; ++i) {
    if (b[i] <= 0) continue;
    add_link(links, i, "heirs", b[i]);
    out.heirs_cents = add_cents(out.heirs_cents, b[i]);
  }

  // 15. Per heir; the first heir absorbs what rounding leaves over.
  const std::vector<Cents> income_taxes = fin_core::money::allocate(income_tax, weights);
  const std::vector<Cents> deferred_parts = fin_core::money::allocate(deferred_left, weights);
  Cents net_sum = 0;
  for (std::size_t i = 0; i < heirs.size(); ++i) {
    HeirShare& share = out.heirs[i];
    share.income_tax_cents = income_taxes[i];
    // Integer division drops the remainder: a part of 1,005 cents gives 100 a year.
    share.ira_per_year_cents = deferred_parts[i] / 10;  // drawn over ten years
    share.net_cents =
        sub_cents(sub_cents(share.inherited_cents, share.inheritance_tax_cents), income_taxes[i]);
    net_sum = add_cents(net_sum, share.net_cents);
  }
  // After this the heirs' net amounts add up to heirs_cents, the money actually left in the
  // buckets. The difference may be negative and then lowers the first heir's amount.
  out.heirs[0].net_cents = add_cents(out.heirs[0].net_cents, sub_cents(out.heirs_cents, net_sum));

  // 16. Notes, after the debt note.
  if (state_estate_rule(out.state))
    out.notes.push_back(fmt::format(
        "{} estate tax brackets are smoothed, and its exemption is held in today's dollars.",
        out.state));
  if (out.state_cliff)
    out.notes.emplace_back(
        "New York's cliff applies: an estate more than 5% over the exemption is taxed from the "
        "first dollar.");
  // Depends on the state, not on a tax being due, so the note appears even if every heir is
  // exempt.
  if (has_inheritance_tax(out.state))
    out.notes.emplace_back(
        "Inheritance tax uses each state's rate for children and grandchildren, and a middle rate "
        "for other heirs.");
  // Looks at the deferred money left after the heirs' income tax.
  if (b[kDeferred] > 0)
    out.notes.emplace_back(
        "A surviving spouse, a minor child or a disabled heir can stretch an inherited IRA past "
        "ten years; the report assumes the ten-year rule.");

  // 17. Only flows that carry money.
  std::erase_if(links, [](const EstateLink& link) { return link.cents <= 0; });

  // 18. Totals.
  out.giving_tax_saved_cents =
      times(out.charity_from_deferred_cents, held_rate(input.heir_income_tax_rate, 0.5));
  // These are the amounts actually taken from the buckets, so a debt the estate could not cover
  // counts only for the part that was paid.
  for (Cents part : {out.state_tax_cents, out.federal_tax_cents, out.inheritance_tax_cents,
                     out.final_return_cents, out.admin_cents, out.selling_cents, out.debts_cents,
                     out.heir_income_tax_cents})
    out.drag_cents = add_cents(out.drag_cents, part);
  out.net_legacy_cents = add_cents(out.charity_cents, out.heirs_cents);
  // What heirs would get with no costs or taxes. With a gross of 1,000,000, charity of 100,000 and
  // 720,000 reaching heirs, the ratio is 720,000 / 900,000 = 0.8; the check for less than 1 avoids
  // dividing by 0.
  const Cents intended = sub_cents(out.gross_cents, out.charity_cents);
  out.heirs_share_of_intended =
      intended < 1 ? 0.0 : static_cast<double>(out.heirs_cents) / static_cast<double>(intended);
  // For information only, not part of the drag or the legacy: 400,000 of taxable assets with a
  // gain share of 0.25 gives 100,000.
  out.step_up_gain_cents = times(start[kTaxable], held_rate(input.taxable_gain_share, 1.0));
  return out;
}

}  // namespace fin_plan::estate_report
