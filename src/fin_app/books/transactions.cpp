#include "fin_app/books/transactions.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/lookups.h"
#include "fin_app/books/owners.h"
#include "fin_app/tags.h"
#include "fin_core/text.h"
#include "fin_db/import.h"
#include "fin_db/ledger.h"
#include "fin_db/sides.h"
#include "fin_db/visibility.h"
#include "fin_ledger/transfers.h"

namespace fin_app {
namespace {

using fin_db::ledger::Txn;

std::unordered_set<std::int64_t> id_set(const std::vector<std::int64_t>& ids) {
  std::unordered_set<std::int64_t> set;
  extend_id_set(set, ids);
  return set;
}

// The uncategorised buys, sells and reinvestments inside investment accounts, in line order:
// money moving within the account, neither spent nor earned.
std::vector<std::int64_t> trade_ids(const std::vector<Txn>& lines,
                                    const std::unordered_set<std::int64_t>& investment_accounts,
                                    const std::unordered_set<std::int64_t>& excluded) {
  std::vector<std::int64_t> ids;
  for (const Txn& line : lines) {
    if (line.category || !investment_accounts.contains(line.account_id)) continue;
    if (!looks_like_trade(line.payee) || excluded.contains(line.id)) continue;
    ids.push_back(line.id);
  }
  return ids;
}

// The lines that may be one leg of a transfer, in line order. Only uncategorised ones: pairing a
// filed line would overwrite the user's category.
std::vector<fin_ledger::transfers::TransferCandidate> transfer_candidates(
    std::vector<Txn> lines, const std::unordered_set<std::int64_t>& excluded) {
  std::vector<fin_ledger::transfers::TransferCandidate> candidates;
  for (const Txn& line : lines) {
    if (line.category || excluded.contains(line.id)) continue;
    candidates.push_back({line.id, line.account_id, line.cents, line.day});
  }
  return candidates;
}

// Every table a view needs, each read once and looked up by id.
struct ViewTables {
  std::unordered_map<std::int64_t, fin_db::ledger::AccountBalance> accounts;
  std::unordered_map<std::int64_t, std::vector<fin_db::ledger::SplitPart>> splits;
  std::unordered_map<std::int64_t, fin_db::ledger::NoteTags> notes;
  std::unordered_set<std::int64_t> netted;
  std::unordered_set<std::int64_t> refunds;
  std::unordered_map<std::int64_t, fin_db::Side> account_sides;
  std::unordered_map<std::int64_t, fin_db::Side> own_sides;
  std::unordered_map<std::int64_t, fin_db::SideSource> side_sources;
  OwnerIndex owners;
  std::unordered_map<std::int64_t, std::string> merchants;
  std::unordered_set<std::int64_t> hidden;
  std::unordered_set<std::int64_t> manual;
  std::unordered_set<std::int64_t> private_ids;
};

TxnView view_of(const Txn& line, const ViewTables& t) {
  TxnView view;
  view.id = line.id;
  view.day = fin_core::format_day(line.day);
  view.payee = line.payee;
  view.memo = line.memo;
  view.amount_cents = line.cents;
  view.category = line.category;
  if (auto a = t.accounts.find(line.account_id); a != t.accounts.end())
    view.account = a->second.name;
  if (auto n = t.notes.find(line.id); n != t.notes.end()) {
    view.note = n->second.note;
    view.tags = clean_tag_list(n->second.tags);
  }
  if (auto s = t.splits.find(line.id); s != t.splits.end()) {
    for (const auto& part : s->second) {
      view.splits.push_back(
          {part.category, part.cents,
           part.side ? std::optional<std::string>(part.side->text()) : std::nullopt});
    }
  }
  view.refunded = t.netted.contains(line.id);
  view.partial_refund = t.refunds.contains(line.id);
  if (auto own = t.own_sides.find(line.id); own != t.own_sides.end()) {
    view.side = own->second.text();
    view.side_by_hand = !t.side_sources.contains(line.id);
  } else if (auto account = t.account_sides.find(line.account_id);
             account != t.account_sides.end()) {
    view.side = account->second.text();
  } else {
    view.side = "personal";
  }
  view.owner = t.owners.account_owner(line.id, line.account_id).value_or("joint");
  view.owner_by_hand = t.owners.line_owners.contains(line.id);
  if (auto m = t.merchants.find(line.id); m != t.merchants.end()) view.merchant = m->second;
  view.hidden = t.hidden.contains(line.id);
  view.by_hand = t.manual.contains(line.id);
  view.is_private = t.private_ids.contains(line.id);
  return view;
}

}  // namespace

std::expected<std::vector<TxnView>, std::string> App::transaction_views(std::string_view from,
                                                                        std::string_view to,
                                                                        bool only_uncategorized,
                                                                        bool limited) {
  ViewTables t;
  APP_ASSIGN_OR_RETURN(auto accounts, fin_db::ledger::account_balances(db_));
  t.accounts = key_map_from_rows(std::move(accounts));
  APP_ASSIGN_OR_RETURN(t.splits, fin_db::ledger::splits_with_side(db_));
  APP_ASSIGN_OR_RETURN(t.notes, fin_db::ledger::notes_and_tags(db_));
  APP_ASSIGN_OR_RETURN(const auto netted, fin_db::ledger::netted_ids(db_));
  t.netted = id_set(netted);
  APP_ASSIGN_OR_RETURN(const auto refunds, fin_db::ledger::refund_ids(db_));
  t.refunds = id_set(refunds);
  APP_ASSIGN_OR_RETURN(t.account_sides, fin_db::sides::account_sides(db_));
  APP_ASSIGN_OR_RETURN(t.own_sides, fin_db::sides::txn_sides(db_));
  APP_ASSIGN_OR_RETURN(t.side_sources, fin_db::sides::txn_side_sources(db_));
  APP_ASSIGN_OR_RETURN(t.owners, owner_index());
  APP_ASSIGN_OR_RETURN(t.merchants, fin_db::ledger::merchant_overrides(db_));
  APP_ASSIGN_OR_RETURN(t.hidden, fin_db::ledger::hidden_ids(db_));
  APP_ASSIGN_OR_RETURN(const auto manual, fin_db::ledger::manual_txn_ids(db_));
  t.manual = id_set(manual);
  APP_ASSIGN_OR_RETURN(const auto private_ids, fin_db::visibility::private_txn_ids(db_));
  t.private_ids = id_set(private_ids);

  APP_ASSIGN_OR_RETURN(const auto first, read_day_argument(from));
  APP_ASSIGN_OR_RETURN(const auto last, read_day_argument(to));
  std::vector<Txn> lines;
  if (first <= last) {
    APP_ASSIGN_OR_RETURN(lines, fin_db::ledger::txns_between(db_, first, last));
  }
  // Newest first: the exact reverse of the store's day-then-id order.
  std::reverse(lines.begin(), lines.end());
  if (only_uncategorized) std::erase_if(lines, [](const Txn& l) { return l.category.has_value(); });
  if (limited && lines.size() > kMaxListedLines) lines.resize(kMaxListedLines);

  std::vector<TxnView> views;
  views.reserve(lines.size());
  for (const auto& line : lines) views.push_back(view_of(line, t));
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

std::expected<std::int64_t, std::string> App::add_transaction(
    std::int64_t account_id, std::string_view day, fin_core::Cents cents, std::string_view payee,
    std::optional<std::string_view> category, std::string_view note) {
  APP_ASSIGN_OR_RETURN(const auto on, read_day_argument(day));
  APP_TRY(ensure_month_open(on));
  const std::string_view name = fin_core::text::trim(payee);
  if (name.empty()) {
    return std::unexpected(std::string("Say who it was paid to or received from."));
  }
  if (cents == 0) return std::unexpected(std::string("Enter an amount."));
  // Both bounds stated, so no magnitude is taken (INT64_MIN has none).
  if (cents > kMaxEnteredCents || cents < -kMaxEnteredCents) {
    return std::unexpected(std::string("That amount is too large."));
  }
  APP_ASSIGN_OR_RETURN(const auto accounts, fin_db::ledger::account_balances(db_));
  if (std::none_of(accounts.begin(), accounts.end(),
                   [&](const auto& a) { return a.id == account_id; })) {
    return std::unexpected(std::string("Choose an account."));
  }
  std::optional<std::string> filed;
  if (category && !fin_core::text::trim(*category).empty()) {
    filed = std::string(fin_core::text::trim(*category));
  } else {
    filed = fin_ledger::rules::categorize(rules_, name, cents);
  }

  fin_db::ledger::NewTxn line;
  line.account_id = account_id;
  line.day = on;
  line.cents = cents;
  line.payee = std::string(name);
  line.category = std::move(filed);
  APP_ASSIGN_OR_RETURN(const std::int64_t id, fin_db::ledger::insert_manual_txn(db_, line));
  if (const std::string_view trimmed = fin_core::text::trim(note); !trimmed.empty()) {
    APP_TRY(fin_db::ledger::set_note_tags(db_, id, trimmed, ""));
  }
  // The line stays added when these passes fail; their failure is still reported.
  APP_TRY(mark_transfers());
  APP_TRY(apply_side_rules());
  return id;
}

std::expected<void, std::string> App::set_note_tags(std::int64_t id, std::string_view note,
                                                    std::string_view tags) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day));
  auto list = clean_tag_list(tags);
  drop_repeated_tags(list);
  APP_TRY(fin_db::ledger::set_note_tags(db_, id, fin_core::text::trim(note),
                                        fmt::format("{}", fmt::join(list, ","))));
  return {};
}

std::expected<void, std::string> App::set_hidden(std::int64_t id, bool hidden) {
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, id));
  APP_TRY(ensure_month_open(line.day));
  APP_TRY(fin_db::ledger::set_hidden(db_, id, hidden));
  return {};
}

std::expected<std::uint64_t, std::string> App::mark_transfers() {
  APP_ASSIGN_OR_RETURN(const auto netted, fin_db::ledger::netted_ids(db_));
  APP_ASSIGN_OR_RETURN(const auto refunds, fin_db::ledger::refund_ids(db_));
  auto excluded = id_set(netted);
  extend_id_set(excluded, refunds);
  APP_ASSIGN_OR_RETURN(auto accounts, fin_db::ledger::account_balances(db_));
  std::unordered_set<std::int64_t> investment_accounts;
  collect_investment_account_ids(std::move(accounts), investment_accounts);
  APP_ASSIGN_OR_RETURN(auto lines, fin_db::ledger::txns_between(
                                       db_, business::far_past_date(),
                                       fin_core::Day{std::chrono::year{2999}, std::chrono::December,
                                                     std::chrono::day{31}}));

  const std::vector<std::int64_t> trades = trade_ids(lines, investment_accounts, excluded);
  for (const std::int64_t id : trades) {
    APP_TRY(fin_db::ledger::set_category(db_, id, "Transfer"));
  }
  // A trade just filed is still uncategorised in the lines as read: only the excluded set keeps
  // it from also being taken as one leg of a transfer.
  extend_id_set(excluded, trades);

  std::uint64_t filed = trades.size();
  const auto candidates = transfer_candidates(std::move(lines), excluded);
  for (const auto& [out, in] : fin_ledger::transfers::pair_transfers(candidates, 4)) {
    APP_TRY(fin_db::ledger::set_category(db_, out, "Transfer"));
    APP_TRY(fin_db::ledger::set_category(db_, in, "Transfer"));
    filed += 2;
  }
  return filed;
}

}  // namespace fin_app
