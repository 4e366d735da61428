#include "fin_app/books/transactions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/books/owners.h"
#include "fin_app/books/refunds.h"
#include "fin_app/lookups.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/tags.h"
#include "fin_core/text.h"
#include "fin_db/balance_room.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_db/visibility.h"
#include "fin_ledger/transfers.h"

namespace fin_app {
namespace {

using fin_db::ledger::Txn;

// The buys, sells and reinvestments among the lines pairing may file that lie inside
// investment accounts, in line order: money moving within the account, neither spent nor
// earned.
std::vector<std::int64_t> trade_ids(const std::vector<fin_db::follow_up::PairingLine>& lines,
                                    const std::unordered_set<std::int64_t>& investment_accounts) {
  std::vector<std::int64_t> ids;
  for (const auto& line : lines) {
    if (!line.unfiled || !investment_accounts.contains(line.account_id) ||
        !looks_like_trade(line.payee)) {
      continue;
    }
    ids.push_back(line.id);
  }
  return ids;
}

// The lines that may be one leg of a transfer, in line order. Only uncategorised ones: pairing a
// filed line would overwrite the user's category.
std::vector<fin_ledger::transfers::TransferCandidate> transfer_candidates(
    const std::vector<fin_db::follow_up::PairingLine>& lines,
    const std::unordered_set<std::int64_t>& excluded) {
  std::vector<fin_ledger::transfers::TransferCandidate> candidates;
  for (const auto& line : lines) {
    if (!line.unfiled || excluded.contains(line.id)) continue;
    candidates.push_back({line.id, line.account_id, line.cents, line.day, line.shared});
  }
  return candidates;
}

// The notes of a filing that steps go over nothing of: taken out after it, from the notes
// made after `before`.
struct OwnNotes {
  std::int64_t before = 0;
  std::unordered_map<std::int64_t, std::uint8_t> steps;
  bool refunds_to_check = false;  // a line filed is one a refund may have taken from
};

// Files the lines (read as `lines`) under "Transfer". A line the pairing files had no category
// and was neither netted nor a refund. Filing it is then nothing the remembered splits go over
// (they never split a transfer and never take a split back), and nothing the refund check goes
// over either, unless a refund may have taken from it: money in that is no refund took nothing
// from a purchase, and a purchase no refund took from leaves every refund's purchase as it was.
// Those steps are to be taken out of the store's notes of the filing, so that the steps of the
// next write do not go over every line a pass over the whole ledger filed.
std::expected<OwnNotes, std::string> file_as_transfers(
    App& app, const std::vector<fin_db::follow_up::PairingLine>& lines, bool whole_ledger,
    const std::vector<std::int64_t>& filed) {
  OwnNotes notes;
  if (filed.empty()) return notes;
  std::unordered_map<std::int64_t, const fin_db::follow_up::PairingLine*> by_id;
  by_id.reserve(filed.size());
  for (const std::int64_t id : filed) by_id.emplace(id, nullptr);
  for (const auto& line : lines) {
    if (const auto found = by_id.find(line.id); found != by_id.end()) found->second = &line;
  }
  // Read in part, the lines came without the payees the refund check weighs: those of the lines
  // filed are read now.
  std::vector<fin_db::follow_up::PairingLine> own;
  if (!whole_ledger) {
    own.reserve(filed.size());
    for (const std::int64_t id : filed) own.push_back(*by_id.at(id));
    APP_ASSIGN_OR_RETURN(const auto payees, fin_db::follow_up::payees(app.db(), filed));
    std::unordered_map<std::int64_t, std::string> payee_of(payees.begin(), payees.end());
    for (auto& line : own) line.payee = payee_of[line.id];
    for (const auto& line : own) by_id[line.id] = &line;
  }
  std::vector<const fin_db::follow_up::PairingLine*> filing;
  filing.reserve(filed.size());
  for (const std::int64_t id : filed) filing.push_back(by_id.at(id));
  APP_ASSIGN_OR_RETURN(const auto refunded, purchases_refunds_may_have_taken(
                                                app, filing, whole_ledger ? &lines : nullptr));
  APP_ASSIGN_OR_RETURN(notes.before, fin_db::follow_up::last_note(app.db()));
  // Filed in the order of the rows, not in pairing's (the trades, then each pair by its money-out
  // line): a pass over a big ledger files a line on most pages of the line table, and once those
  // pages no longer fit in the cache, a page filed out of order is read and written once more
  // for each of its lines.
  std::vector<std::int64_t> in_row_order = filed;
  std::ranges::sort(in_row_order);
  APP_TRY(fin_db::ledger::set_category_of_lines(app.db(), in_row_order, "Transfer"));
  constexpr auto kSplits = static_cast<std::uint8_t>(FollowUpStep::SplitRules);
  constexpr auto kRefunds = static_cast<std::uint8_t>(FollowUpStep::Refunds);
  notes.steps.reserve(filed.size());
  for (const std::int64_t id : filed) {
    notes.steps.emplace(id, refunded.contains(id) ? kSplits : kSplits | kRefunds);
  }
  notes.refunds_to_check = !refunded.empty();
  return notes;
}

// What a view needs beyond its line's own row: the accounts (a small table, read whole) and the
// split parts of the listed lines only.
struct ViewTables {
  std::unordered_map<std::int64_t, std::string> account_names;  // open accounts
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  std::unordered_map<std::int64_t, fin_db::Side> account_sides;
  OwnerIndex owners;  // the accounts' owners and the listed lines' own
};

// Takes the line's texts over: each listed line makes one view.
TxnView view_of(fin_db::ledger::ListedTxn&& listed, const ViewTables& t) {
  Txn& line = listed.line;
  TxnView view;
  view.id = line.id;
  view.day = fin_core::format_day(line.day);
  view.payee = std::move(line.payee);
  view.memo = std::move(line.memo);
  view.amount_cents = line.cents;
  view.category = std::move(line.category);
  if (auto a = t.account_names.find(line.account_id); a != t.account_names.end())
    view.account = a->second;
  if (!listed.note.empty() || !listed.tags.empty()) {
    view.note = std::move(listed.note);
    view.tags = clean_tag_list(listed.tags);
  }
  if (auto s = t.splits.find(line.id); s != t.splits.end()) {
    for (const auto& part : s->second) {
      view.splits.push_back(
          {part.category, part.cents,
           part.side ? std::optional<std::string>(part.side->text()) : std::nullopt});
    }
  }
  view.refunded = listed.netted;
  view.partial_refund = listed.refund;
  if (listed.side) {
    view.side = listed.side->text();
    view.side_by_hand = !listed.side_by.has_value();
  } else if (auto account = t.account_sides.find(line.account_id);
             account != t.account_sides.end()) {
    view.side = account->second.text();
  } else {
    view.side = "personal";
  }
  view.owner = t.owners.account_owner(line.id, line.account_id).value_or("joint");
  view.owner_by_hand = t.owners.line_owners.contains(line.id);
  view.merchant = std::move(listed.merchant);
  view.hidden = listed.hidden;
  view.by_hand = listed.by_hand;
  view.is_private = listed.is_private;
  return view;
}

}  // namespace

std::expected<std::vector<TxnView>, std::string> App::transaction_views(std::string_view from,
                                                                        std::string_view to,
                                                                        bool only_uncategorized,
                                                                        bool limited) {
  APP_ASSIGN_OR_RETURN(const auto first, read_day_argument(from));
  APP_ASSIGN_OR_RETURN(const auto last, read_day_argument(to));
  std::vector<fin_db::ledger::ListedTxn> lines;
  if (first <= last) {
    fin_db::ledger::LineQuery query;
    query.first = first;
    query.last = last;
    query.only_uncategorized = only_uncategorized;
    query.newest_first = true;
    if (limited) query.limit = kMaxListedLines;
    APP_ASSIGN_OR_RETURN(lines, fin_db::ledger::listed_txns(db_, query));
  }

  ViewTables t;
  APP_ASSIGN_OR_RETURN(t.account_names, fin_db::ledger::open_account_names(db_));
  APP_ASSIGN_OR_RETURN(t.account_sides, fin_db::sides::account_sides(db_));
  std::vector<std::int64_t> ids;
  ids.reserve(lines.size());
  for (const auto& listed : lines) ids.push_back(listed.line.id);
  APP_ASSIGN_OR_RETURN(t.splits, fin_db::ledger::splits_with_side_of(db_, ids));
  APP_ASSIGN_OR_RETURN(t.owners, account_owner_index());
  for (const auto& listed : lines) {
    if (!listed.owner) continue;
    auto owner = fin_db::Owner::parse(*listed.owner);
    if (!owner) return std::unexpected(error_text(owner.error()));
    t.owners.line_owners.emplace(listed.line.id, std::move(*owner));
  }

  std::vector<TxnView> views;
  views.reserve(lines.size());
  for (auto& listed : lines) views.push_back(view_of(std::move(listed), t));
  return views;
}

std::expected<std::vector<TxnView>, std::string> App::transactions(std::string_view from,
                                                                   std::string_view to,
                                                                   bool only_uncategorized) {
  return transaction_views(from, to, only_uncategorized, true);
}

std::expected<std::vector<TxnView>, std::string> App::all_transactions(std::string_view from,
                                                                       std::string_view to) {
  return transaction_views(from, to, false, false);
}

std::expected<std::vector<MerchantLine>, std::string> App::all_transaction_views() {
  APP_ASSIGN_OR_RETURN(
      auto views,
      transaction_views(fin_core::format_day(business::far_past_date()),
                        fin_core::format_day(business::far_future_date()), false, false));
  std::vector<MerchantLine> lines;
  lines.reserve(views.size());
  for (auto& view : views) {
    std::string name = view.merchant ? *view.merchant : view.payee;
    lines.push_back({std::move(name), view.id, std::move(view.payee)});
  }
  return lines;
}

std::string past_balance_limit() {
  return fmt::format("That amount would take the account's balance past {}.",
                     fin_db::ledger::balance_limit_text());
}

std::expected<std::int64_t, std::string> App::add_transaction(
    std::int64_t account_id, std::string_view day, fin_core::Cents cents, std::string_view payee,
    std::optional<std::string_view> category, std::string_view note) {
  APP_ASSIGN_OR_RETURN(const auto on, read_day_argument(day));
  APP_TRY(ensure_month_open(on, account_id));
  const std::string_view name = fin_core::text::trim(payee);
  if (name.empty()) {
    return std::unexpected(std::string("Say who it was paid to or received from."));
  }
  if (cents == 0) return std::unexpected(std::string("Enter an amount."));
  // Both bounds stated, so no magnitude is taken (INT64_MIN has none).
  if (cents > kMaxEnteredCents || cents < -kMaxEnteredCents) {
    return std::unexpected(std::string("That amount is too large."));
  }
  APP_ASSIGN_OR_RETURN(const bool open, fin_db::ledger::is_open_account(db_, account_id));
  if (!open) return std::unexpected(std::string("Choose an account."));
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));
  fin_db::ledger::BalanceRoom room(db_);
  APP_ASSIGN_OR_RETURN(const bool fits, room.take(account_id, cents));
  if (!fits) return std::unexpected(past_balance_limit());
  std::optional<std::string> filed;
  if (category && !fin_core::text::trim(*category).empty()) {
    filed = std::string(fin_core::text::trim(*category));
  } else {
    APP_ASSIGN_OR_RETURN(const auto filing, FilingRules::of(*this));
    filed = fin_ledger::rules::categorize(filing.on(account_id), name, cents);
  }

  fin_db::ledger::NewTxn line;
  line.account_id = account_id;
  line.day = on;
  line.cents = cents;
  line.payee = std::string(name);
  line.category = std::move(filed);
  // The line, its note and the passes that follow it are written in one transaction (one
  // commit, not three); each pass keeps itself whole in a savepoint of it.
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
  APP_ASSIGN_OR_RETURN(const std::int64_t id, fin_db::ledger::insert_manual_txn(db_, line));
  if (const std::string_view trimmed = fin_core::text::trim(note); !trimmed.empty()) {
    APP_TRY(fin_db::ledger::set_note_tags(db_, id, trimmed, ""));
  }
  // The line stays added when these passes fail; their failure is still reported.
  const FollowUpScope changed = ChangedLines{on, on, {account_id}};
  auto paired = mark_transfers(changed);
  std::expected<std::uint64_t, std::string> sided = 0;
  if (paired) sided = apply_side_rules(changed);
  APP_TRY(transaction.commit());
  if (!paired) return std::unexpected(std::move(paired.error()));
  if (!sided) return std::unexpected(std::move(sided.error()));
  return id;
}

std::expected<void, std::string> App::set_note_tags(std::int64_t id, std::string_view note,
                                                    std::string_view tags) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  auto list = clean_tag_list(tags);
  drop_repeated_tags(list);
  APP_TRY(fin_db::ledger::set_note_tags(db_, id, fin_core::text::trim(note),
                                        fmt::format("{}", fmt::join(list, ","))));
  return {};
}

std::expected<void, std::string> App::set_hidden(std::int64_t id, bool hidden) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  APP_TRY(fin_db::ledger::set_hidden(db_, id, hidden));
  return {};
}

std::expected<std::uint64_t, std::string> App::mark_transfers(const FollowUpScope& scope,
                                                              RefundCheck refunds) {
  // After a pass over the whole ledger no two unfiled lines pair and no unfiled trade is left:
  // what a later pass files holds a line the store noted since (one that became a line the
  // pairing may file, or that changed while it was one; an account that may hold new trades has
  // all its lines noted), and the other leg of a new pair lies within the window of it. So the
  // pass reads every account within the window of the noted lines and of the changed days, and
  // files there what the pass over the whole ledger would file.
  constexpr int kPairingDays = 4;
  APP_ASSIGN_OR_RETURN(auto reach, step_reach(*this, FollowUpStep::Transfers, scope,
                                              fmt::format("pairs within {} days", kPairingDays),
                                              ReadsClosedMonths::No));
  // The changed days reach every account, also when the scope names none.
  if (scope && scope->accounts.empty()) reach.spans.push_back({scope->first, scope->last, {}});
  if (!reach.whole && reach.spans.empty()) {
    APP_TRY(step_done(*this, FollowUpStep::Transfers, reach));
    return 0;
  }
  APP_ASSIGN_OR_RETURN(auto accounts, fin_db::ledger::open_account_kinds(db_));
  std::unordered_set<std::int64_t> investment_accounts;
  collect_investment_account_ids(std::move(accounts), investment_accounts);
  // Only the unfiled lines are paired (of no category, neither netted nor refunds); read over
  // the whole ledger, the others tell which purchases a refund may have taken.
  APP_ASSIGN_OR_RETURN(
      const auto lines,
      pairing_reach_lines(
          *this, reach, business::far_past_date(),
          fin_core::Day{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}},
          kPairingDays,
          std::vector<std::int64_t>(investment_accounts.begin(), investment_accounts.end())));
  std::vector<std::int64_t> filed = trade_ids(lines, investment_accounts);
  // A trade filed is still uncategorised in the lines as read: only this set keeps it from also
  // being taken as one leg of a transfer.
  const std::unordered_set<std::int64_t> excluded(filed.begin(), filed.end());
  const auto candidates = transfer_candidates(lines, excluded);
  for (const auto& [out, in] : fin_ledger::transfers::pair_transfers(candidates, kPairingDays)) {
    filed.push_back(out);
    filed.push_back(in);
  }
  // The filing and what the pass leaves noted are one commit, one write of the pages they both
  // touch (the notes of the lines filed are made and taken out again in it). The filing writes
  // in this transaction without a savepoint of its own, so that a pass over the whole ledger
  // keeps no second copy of each page its thousands of changes touch.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  APP_ASSIGN_OR_RETURN(const OwnNotes own, file_as_transfers(*this, lines, reach.whole, filed));
  APP_TRY(fin_db::follow_up::take_out_of_own_notes(db_, own.before, own.steps));
  APP_TRY(step_done(*this, FollowUpStep::Transfers, reach));
  APP_TRY(tx.commit());
  // A refund whose purchase became a transfer takes another one. Left noted, such purchases
  // make the next write's refund check go over their accounts from the first of them on, and a
  // pass over the whole ledger of a big book files thousands: the check goes over them now, as
  // part of the pairing, and only over what the store noted.
  if (own.refunds_to_check && refunds == RefundCheck::Run) {
    const fin_core::Day none = business::far_past_date();
    APP_TRY(classify_refunds(ChangedLines{none, none, {}}));
  }
  return filed.size();
}

}  // namespace fin_app
