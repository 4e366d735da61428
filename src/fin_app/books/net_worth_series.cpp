/*
 * Builds a net worth history from the books: balances per account and per class at the end of each
 * period, with the income and spending inside it. App::net_worth_series settles the filters, reads
 * the ledger lines once, then takes two paths through them. Balances add an account's opening to
 * its lines and are filtered by the account's owner and side. Flows come from net_worth_flow_lines
 * and are filtered by the owner and side of the line or split part. The two can therefore differ:
 * a line with an owner of its own can count in a flow while its account is filtered out.
 */
#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/books/business.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/books/net_worth.h"
#include "fin_app/books/owners.h"
#include "fin_core/grain.h"
#include "fin_core/text.h"
#include "fin_db/ledger.h"
#include "fin_db/owners.h"
#include "fin_db/sides.h"

namespace fin_app {

namespace {

using fin_core::Cents;
using fin_core::grain::Period;

// The order matters: the index from classify_net_worth_account picks a slot here when nothing is
// owed and in kDebtClasses when something is. The per-period sums take their sizes from these
// arrays.
constexpr std::array<std::string_view, 6> kAssetClasses = {
    "Cash", "Taxable investments", "Tax-deferred", "Tax-free", "Home and property", "Other assets"};
constexpr std::array<std::string_view, 3> kDebtClasses = {"Credit cards", "Mortgage",
                                                          "Loans and other debts"};
// An account whose institution text equals one of these exactly shows that text as its kind in the
// result.
constexpr std::array<std::string_view, 7> kHoldingKinds = {
    "Vehicle",         "Crypto",   "Private stock", "Collectible",
    "Precious metals", "Property", "Other asset"};
constexpr std::string_view kTransfer = "Transfer";

// One line of money in or out, as the period flows count it.
struct FlowLine {
  std::optional<std::string> owner;  // none: joint
  Cents cents = 0;
  fin_core::Day day;
  fin_db::Side side = fin_db::Side::Personal;
  // Set for money out and for refunds, so a refund's positive cents lower the spending instead of
  // raising the income.
  bool spending = false;
};

// Owner filter: none keeps everything; an inner none keeps only the joint ones.
using OwnerFilter = std::optional<std::optional<std::string>>;

// Two empty optionals compare equal, so a filter holding an inner none lets through just the lines
// or accounts without a listed owner.
bool owner_passes(const OwnerFilter& filter, const std::optional<std::string>& owner) {
  return !filter || *filter == owner;
}

}  // namespace

// Puts the largest newest value first, whatever its sign: -17,000 comes before 9,000. Equal sizes
// go by name, and rows equal in both keep their order. A row without values counts as 0.
void sort_net_worth_rows(std::vector<NetWorthLine>& rows) {
  const auto magnitude = [](const NetWorthLine& l) -> unsigned long long {
    if (l.values.empty()) return 0;
    const Cents v = l.values.back();
    // Negating in unsigned arithmetic keeps the lowest Cents value from overflowing, which a plain
    // -v would do.
    return v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  };
  std::ranges::stable_sort(rows, [&](const NetWorthLine& a, const NetWorthLine& b) {
    const auto ma = magnitude(a);
    const auto mb = magnitude(b);
    if (ma != mb) return ma > mb;
    return a.name < b.name;
  });
}

// The money lines of the whole books: netted and hidden lines and Transfer lines or parts stay
// out; a split line counts by its parts; a refund counts with the spending.
static std::expected<std::vector<FlowLine>, std::string> net_worth_flow_lines(
    const fin_db::DbConnection& db, const std::vector<fin_db::ledger::Txn>& lines,
    const OwnerIndex& owners) {
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db));
  APP_ASSIGN_OR_RETURN(const auto txn_sides, fin_db::sides::txn_sides(db));
  APP_ASSIGN_OR_RETURN(const auto splits, fin_db::ledger::splits_with_side(db));
  APP_ASSIGN_OR_RETURN(const auto marks, fin_db::ledger::netted_refund_flags(db));
  APP_ASSIGN_OR_RETURN(const auto hidden, fin_db::ledger::hidden_ids(db));
  std::vector<FlowLine> out;
  for (const auto& t : lines) {
    const auto mark = marks.find(t.id);
    const bool netted = mark != marks.end() && mark->second.netted;
    const bool refund = mark != marks.end() && mark->second.refund;
    if (netted || hidden.contains(t.id)) continue;
    // A line's own side wins over its account's, and with neither the line is Personal.
    fin_db::Side side = fin_db::Side::Personal;
    if (const auto own = txn_sides.find(t.id); own != txn_sides.end()) {
      side = own->second;
    } else if (const auto acc = account_sides.find(t.account_id); acc != account_sides.end()) {
      side = acc->second;
    }
    // Once a line has parts, its own category and cents are not looked at; an empty list of parts
    // counts as no split.
    if (const auto parts = splits.find(t.id); parts != splits.end() && !parts->second.empty()) {
      for (std::size_t i = 0; i < parts->second.size(); ++i) {
        const auto& part = parts->second[i];
        if (part.category == kTransfer) continue;
        // The part's position goes along because split owners are kept by position, so skipped
        // Transfer parts must still advance i.
        out.push_back(FlowLine{owners.line_owner(t.id, t.account_id, i), part.cents, t.day,
                               part.side.value_or(side), part.cents < 0 || refund});
      }
    } else if (t.category != kTransfer) {
      out.push_back(FlowLine{owners.account_owner(t.id, t.account_id), t.cents, t.day, side,
                             t.cents < 0 || refund});
    }
  }
  return out;
}

std::expected<NetWorthSeries, std::string> App::net_worth_series(
    std::string_view grain_text, std::uint32_t periods, std::optional<std::string_view> owner,
    std::optional<std::string_view> side) const {
  APP_ASSIGN_OR_RETURN(const auto grain, fin_core::grain::parse_grain(grain_text));
  if (periods > kMaxSeriesPeriods) {
    return std::unexpected(fmt::format("Choose at most {} periods.", kMaxSeriesPeriods));
  }
  const bool business = business_enabled();
  std::optional<fin_db::Side> side_filter;
  // With the business side off, the side text is not even parsed, so a wrong one gives no error.
  if (business) {
    APP_ASSIGN_OR_RETURN(side_filter, business::parse_side_filter(side));
  }
  OwnerFilter owner_filter;
  if (owner) {
    const std::string_view trimmed = fin_core::text::trim(*owner);
    if (!trimmed.empty() && trimmed != "all") {
      APP_ASSIGN_OR_RETURN(const auto parsed, fin_db::Owner::parse(trimmed));
      // Joint sets the outer optional with an empty inner one. Leaving owner_filter unset would
      // mean everyone instead.
      owner_filter = parsed.is_joint() ? std::optional<std::string>()
                                       : std::optional<std::string>(parsed.person_id());
    }
  }
  APP_ASSIGN_OR_RETURN(const auto index, owner_index());
  const fin_core::Day today_day = today();
  using std::chrono::January;
  using std::chrono::year;
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db_, year{1900} / January / 1,
                                                                      year{2200} / January / 1));
  std::optional<fin_core::Day> first_day;
  // Taken over all the lines before the filters apply, so the automatic period count does not
  // change with the owner or side chosen.
  for (const auto& t : lines) {
    if (!first_day || t.day < *first_day) first_day = t.day;
  }
  APP_ASSIGN_OR_RETURN(const auto institutions, fin_db::ledger::institutions(db_));
  APP_ASSIGN_OR_RETURN(auto listed, accounts());
  std::erase_if(listed, [&](const AccountInfo& a) {
    if (!owner_passes(owner_filter, listed_owner_of(index, a.id))) return true;
    if (side_filter) {
      const fin_db::Side account_side =
          a.side == "business" ? fin_db::Side::Business : fin_db::Side::Personal;
      if (!(account_side == *side_filter)) return true;
    }
    return false;
  });

  // These pointers reach into lines, which must stay alive and unchanged until the balances are
  // done.
  std::unordered_map<std::int64_t, std::vector<const fin_db::ledger::Txn*>> by_account;
  for (const auto& t : lines) by_account[t.account_id].push_back(&t);

  APP_ASSIGN_OR_RETURN(auto flows, net_worth_flow_lines(db_, lines, index));
  std::erase_if(flows, [&](const FlowLine& f) {
    return !owner_passes(owner_filter, f.owner) || (side_filter && !(f.side == *side_filter));
  });

  const Period current = Period::start_of(grain, today_day);
  if (periods == 0) {
    // When there are no lines, or the first lies after today, the count starts from today.
    const fin_core::Day from = first_day && *first_day <= today_day ? *first_day : today_day;
    const auto count = fin_core::grain::periods_between(grain, from, today_day).size();
    // At least two periods come out: first line in February and today in May gives 4 months, while
    // empty books give 2.
    periods = static_cast<std::uint32_t>(std::clamp<std::size_t>(count, 2, kMaxSeriesPeriods));
  }
  std::vector<Period> list{current};
  // One period more than asked for is made. The oldest serves as the base for the first change and
  // is not returned.
  for (std::uint32_t i = 0; i < periods; ++i) list.push_back(list.back().prev());
  std::ranges::reverse(list);

  NetWorthSeries series;
  series.grain = std::string(grain_text);
  series.asset_classes.assign(kAssetClasses.begin(), kAssetClasses.end());
  series.debt_classes.assign(kDebtClasses.begin(), kDebtClasses.end());
  for (const AccountInfo& a : listed) {
    const auto inst = institutions.find(a.id);
    const bool holding = inst != institutions.end() &&
                         std::ranges::find(kHoldingKinds, inst->second) != kHoldingKinds.end();
    // The rows stand in the order of listed, and the loop below fills them by the same index, so
    // sorting has to wait until it ends.
    series.accounts.push_back(
        NetWorthLine{a.id, a.name, holding ? inst->second : a.kind, false, 0, {}});
  }

  // Every sum is worked out exactly, in 128 bits, and a figure past the range of Cents reads as
  // the end of it that it passes: the balances of several accounts, or the lines of one, can add
  // up past it.
  using fin_core::money::saturate;
  __int128 previous_net = 0;
  for (std::size_t p = 0; p < list.size(); ++p) {
    const Period& period = list[p];
    // The running period stops at today, which keeps later-dated lines out of both its balances
    // and its flows.
    const fin_core::Day end = std::min(today_day, period.last_day());
    NetWorthPeriod out;
    out.period = period.fmt();
    out.end = fin_core::format_day(end);
    std::array<__int128, kAssetClasses.size()> assets{};
    std::array<__int128, kDebtClasses.size()> debts{};
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const AccountInfo& a = listed[i];
      // The opening counts in each period, even in those before the account's first line.
      __int128 exact = a.opening_cents;
      if (const auto found = by_account.find(a.id); found != by_account.end()) {
        for (const auto* t : found->second) {
          if (t->day <= end) exact += t->cents;
        }
      }
      const Cents balance = saturate(exact);
      const auto inst = institutions.find(a.id);
      // The class is chosen anew for each period's balance, so a card in credit moves from the
      // debts to the assets.
      const auto cls = classify_net_worth_account(
          a.kind, a.name,
          inst != institutions.end() ? std::optional<std::string_view>(inst->second) : std::nullopt,
          balance);
      if (cls.owed) {
        // An owed balance is negative, so subtracting it makes the debt positive: -17,000 adds
        // 17,000.
        debts[cls.index] -= exact;
      } else {
        assets[cls.index] += exact;
      }
      series.accounts[i].values.push_back(balance);
      // Overwritten on each pass, so the row ends up with the class of the newest period.
      series.accounts[i].owed = cls.owed;
      series.accounts[i].class_index = static_cast<std::int64_t>(cls.index);
    }
    __int128 assets_sum = 0;
    __int128 debts_sum = 0;
    for (const __int128 c : assets) {
      assets_sum += c;
      out.assets.push_back(saturate(c));
    }
    for (const __int128 c : debts) {
      debts_sum += c;
      out.debts.push_back(saturate(c));
    }
    out.assets_cents = saturate(assets_sum);
    out.debts_cents = saturate(debts_sum);
    const __int128 net = assets_sum - debts_sum;
    out.net_worth_cents = saturate(net);
    out.change_cents = saturate(net - previous_net);
    previous_net = net;
    // The base period has done its work once previous_net and the account values are set.
    if (p == 0) continue;
    __int128 spending = 0;
    __int128 income = 0;
    for (const FlowLine& f : flows) {
      if (f.day < period.first || end < f.day) continue;
      if (f.spending) {
        spending -= f.cents;
      } else {
        income += f.cents;
      }
    }
    out.spending_cents = saturate(spending);
    out.income_cents = saturate(income);
    series.periods.push_back(std::move(out));
  }
  // Drops the base period's value, so values[i] belongs to periods[i].
  for (auto& line : series.accounts) {
    if (!line.values.empty()) line.values.erase(line.values.begin());
  }
  sort_net_worth_rows(series.accounts);
  if (first_day) series.first_day = fin_core::format_day(*first_day);
  APP_ASSIGN_OR_RETURN(series.owners, owner_choices());
  series.business = business;
  return series;
}

}  // namespace fin_app
