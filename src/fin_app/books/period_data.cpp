/*
 * Gathers a date range into one PeriodData value: account rows, ledger lines sorted into income,
 * spending, transfer or matched, budgets, household and plans. App::mine_yours_ours_totals drives
 * it: it checks the dates, reads the owner choices, builds and sorts the account rows, then has
 * period_lines turn each transaction into one line or into one line per split part. Owners are
 * stored as positions in data.owner_choices, so that list is read first and must keep its order
 * afterwards. A failed read ends the gathering with its error text, except for the plan, whose
 * failure becomes an entry in data.problems.
 */
#include "fin_app/books/period_data.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/accounts.h"
#include "fin_app/collect_steps.h"
#include "fin_app/dates.h"
#include "fin_app/plan/scenarios.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"

namespace fin_app {

namespace {
// The system's own category, compared exactly as written.
constexpr std::string_view kTransfer = "Transfer";
}  // namespace

std::size_t owner_position(const std::vector<OwnerChoice>& choices,
                           const std::optional<std::string>& owner) {
  // No owner is searched for as "joint". An id that no choice has falls through to the last place,
  // and an empty list gives 0 instead of letting size() - 1 wrap around.
  const std::string_view id = owner ? std::string_view(*owner) : std::string_view("joint");
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].id == id) return i;
  }
  return choices.empty() ? 0 : choices.size() - 1;
}

// The owner is a number here, so people come in the order of the choices and not by their names.
void sort_workbook_rows(std::vector<AccountRow>& rows) {
  std::ranges::stable_sort(rows, [](const AccountRow& a, const AccountRow& b) {
    if (a.owner != b.owner) return a.owner < b.owner;
    return a.name < b.name;
  });
}

std::string joined_tags(std::string_view stored) {
  std::string out;
  // The extra quarter is only an estimate for the added spaces; a text with more commas makes the
  // string grow. Empty pieces stay, so "a,,b" becomes "a, , b".
  out.reserve(stored.size() + stored.size() / 4);
  for (const char c : stored) {
    out.push_back(c);
    if (c == ',') out.push_back(' ');
  }
  return out;
}

LineKind line_kind(std::string_view category, fin_core::Cents cents, bool netted, bool refund) {
  // The order settles lines that meet several rules: a netted Transfer is Matched, a Transfer of
  // -5000 is not Spending, and a refund of 1200 is Spending although it is positive. Zero without
  // a refund mark ends as Income.
  if (netted) return LineKind::Matched;
  if (category == kTransfer) return LineKind::Transfer;
  if (cents < 0 || refund) return LineKind::Spending;
  return LineKind::Income;
}

std::expected<std::vector<PeriodLine>, std::string> App::period_lines(
    fin_core::Day from, fin_core::Day to, const OwnerIndex& owners,
    const std::unordered_map<std::int64_t, std::string>& account_names,
    const std::vector<OwnerChoice>& choices) const {
  // Sides, splits, notes and marks are fetched before the loop, which then needs only lookups by
  // transaction or account id.
  APP_ASSIGN_OR_RETURN(const auto account_sides, fin_db::sides::account_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto txn_sides, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(const auto splits, fin_db::ledger::splits_with_side(db_));
  APP_ASSIGN_OR_RETURN(const auto notes, fin_db::ledger::notes_and_tags(db_));
  APP_ASSIGN_OR_RETURN(const auto marks, fin_db::ledger::netted_refund_flags(db_));
  APP_ASSIGN_OR_RETURN(auto txns, fin_db::ledger::txns_between(db_, from, to));
  // The query gives this order already; sorting keeps it true whatever the query does.
  std::ranges::stable_sort(txns, [](const fin_db::ledger::Txn& a, const fin_db::ledger::Txn& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.id < b.id;
  });

  std::vector<PeriodLine> lines;
  lines.reserve(txns.size());
  for (const auto& t : txns) {
    PeriodLine whole;
    if (const auto name = account_names.find(t.account_id); name != account_names.end()) {
      whole.account = name->second;
    }
    whole.payee = t.payee;
    whole.memo = t.memo;
    if (const auto found = notes.find(t.id); found != notes.end()) {
      whole.note = found->second.note;
      whole.tags = joined_tags(found->second.tags);
    }
    whole.day = t.day;
    // The transaction's own side beats its account's side; with neither, the Personal default
    // stays. A split part that has a side replaces the result further down.
    if (const auto own = txn_sides.find(t.id); own != txn_sides.end()) {
      whole.side = own->second;
    } else if (const auto acc = account_sides.find(t.account_id); acc != account_sides.end()) {
      whole.side = acc->second;
    }
    // The marks belong to the whole transaction, so all its split parts get the same two flags.
    const auto mark = marks.find(t.id);
    const bool netted = mark != marks.end() && mark->second.netted;
    const bool refund = mark != marks.end() && mark->second.refund;

    const auto parts = splits.find(t.id);
    // An entry without parts counts as no split; the loop over parts would otherwise add nothing
    // and the transaction would be missing from the period.
    if (parts == splits.end() || parts->second.empty()) {
      whole.category = t.category.value_or("");
      whole.cents = t.cents;
      whole.owner = owner_position(choices, owners.account_owner(t.id, t.account_id));
      whole.kind = line_kind(whole.category, whole.cents, netted, refund);
      lines.push_back(std::move(whole));
      continue;
    }
    const std::size_t count = parts->second.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& part = parts->second[i];
      // Copied, not moved, because the next part starts from the same account, payee, memo, note,
      // tags, day and side.
      PeriodLine line = whole;
      line.category = part.category;
      line.cents = part.cents;
      line.part = fmt::format("Part {} of {}", i + 1, count);
      if (part.side) line.side = *part.side;
      // The owner lookup takes the part's position counted from 0, while the label counts from 1.
      line.owner = owner_position(choices, owners.line_owner(t.id, t.account_id, i));
      // Parts of one transaction can differ in kind: without marks, a Transfer part is Transfer
      // while a -300 part of another category is Spending.
      line.kind = line_kind(line.category, line.cents, netted, refund);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::expected<PeriodData, std::string> App::mine_yours_ours_totals(std::string_view from,
                                                                   std::string_view to) const {
  PeriodData data;
  APP_ASSIGN_OR_RETURN(data.from, parse_trimmed_day(from));
  APP_ASSIGN_OR_RETURN(data.to, parse_trimmed_day(to));
  // Equal days pass, so a range may be a single day.
  if (data.to < data.from) {
    return std::unexpected(std::string("The start date is after the end date."));
  }
  // Read once and handed to the plan below, so the stored day and the plan's day agree.
  data.today = today();
  data.business = business_enabled();
  APP_ASSIGN_OR_RETURN(data.owner_choices, owner_choices());
  APP_ASSIGN_OR_RETURN(const auto owners, owner_index());
  APP_ASSIGN_OR_RETURN(const auto institutions, fin_db::ledger::institutions(db_));
  APP_ASSIGN_OR_RETURN(const auto accounts, this->accounts());
  const auto names = account_name_map(accounts);

  data.accounts.reserve(accounts.size());
  for (const auto& account : accounts) {
    AccountRow row{.name = account.name,
                   .kind = account.kind,
                   .institution = {},
                   .side = account.side,
                   .owner = owner_position(data.owner_choices, listed_owner_of(owners, account.id)),
                   .balance = account.balance_cents};
    if (const auto found = institutions.find(account.id); found != institutions.end()) {
      row.institution = found->second;
    }
    data.accounts.push_back(std::move(row));
  }
  sort_workbook_rows(data.accounts);

  APP_ASSIGN_OR_RETURN(data.lines,
                       period_lines(data.from, data.to, owners, names, data.owner_choices));
  // Only the end of the range matters here: 2026-01-10 to 2026-03-05 asks for the status at
  // 2026-03-05.
  APP_ASSIGN_OR_RETURN(data.budget_status,
                       budget_status(fin_core::format_day(data.to), "month", std::nullopt));
  APP_ASSIGN_OR_RETURN(auto budgets, load_budgets(std::nullopt));
  data.budgets = std::move(budgets.monthly);
  APP_ASSIGN_OR_RETURN(data.household, load_household());
  APP_ASSIGN_OR_RETURN(data.assumptions, assumptions());
  // A household that cannot be planned yet still gives the rest of the period.
  if (auto plans = scenario_plans(data.today)) {
    data.scenarios = std::move(plans->columns);
    data.problems = std::move(plans->problems);
  } else {
    // The scenarios stay empty in this case, and this sentence is the only entry in the problems.
    data.problems.push_back(fmt::format("The plan can't run yet: {}", plans.error()));
  }
  return data;
}

}  // namespace fin_app
