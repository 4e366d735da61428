#include "fin_app/bank/bank_sync.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/bank/bank_items.h"
#include "fin_app/shared_app.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace bank {

// --- Days in the records -----------------------------------------------------------------------

void DayCodec::write(fin_json::Writer& w, const fin_core::Day& v) {
  w.string(fin_core::format_day(v));
}

fin_json::Value DayCodec::to_value(const fin_core::Day& v) {
  return fin_json::Value(fin_core::format_day(v));
}

fin_json::Status DayCodec::read(fin_json::JsonTextReader& r, fin_core::Day& out) {
  std::string text;
  FIN_JSON_TRY(r.read_string(text));
  auto day = fin_core::parse_day(text);
  if (!day) return std::unexpected(r.error_here("not a date: " + text));
  out = *day;
  return {};
}

fin_json::Status DayCodec::from_value(const fin_json::Value& v, fin_core::Day& out,
                                      fin_json::ValueRoad& road) {
  std::string text;
  FIN_JSON_TRY(fin_json::Codec<std::string>::from_value(v, text, road));
  auto day = fin_core::parse_day(text);
  if (!day) return std::unexpected(fin_json::detail::value_error("not a date: " + text));
  out = *day;
  return {};
}

std::size_t PlaidTxn::field_ident(std::string_view name) {
  static constexpr std::string_view kNames[] = {"transaction_id",
                                                "account_id",
                                                "date",
                                                "amount",
                                                "name",
                                                "merchant_name",
                                                "pending",
                                                "pending_transaction_id",
                                                "personal_finance_category"};
  const auto* found = std::find(std::begin(kNames), std::end(kNames), name);
  return static_cast<std::size_t>(found - std::begin(kNames));
}

// --- Conversion --------------------------------------------------------------------------------

std::expected<fin_db::bank::BankTxnRow, std::string> bank_row_of(const PlaidTxn& txn) {
  // The aggregator's amount is outside input: only a product whose nearest integer (and its
  // negation) fits in 64 bits is a sum of money.
  const double product = txn.amount * 100.0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(product) || !(std::fabs(product) < kLimit)) {
    return std::unexpected(
        fin_core::money::MoneyError{fin_core::money::MoneyError::Kind::OutOfRange, {}}.text());
  }
  fin_db::bank::BankTxnRow row;
  row.external_id = txn.transaction_id;
  const std::string name(fin_core::text::trim(txn.name));
  std::string merchant =
      txn.merchant_name ? std::string(fin_core::text::trim(*txn.merchant_name)) : "";
  row.payee = merchant.empty() ? name : std::move(merchant);
  if (name != row.payee) row.memo = name;
  row.pending_transaction_id = txn.pending_transaction_id;
  row.pending = txn.pending;
  row.day = txn.date;
  row.cents = -std::llround(product);
  return row;
}

std::string_view ledger_kind(std::string_view type, const std::optional<std::string>& subtype) {
  const std::string_view sub = subtype ? std::string_view(*subtype) : std::string_view();
  const auto among = [&](std::initializer_list<std::string_view> names) {
    return subtype && std::ranges::find(names, sub) != names.end();
  };
  if (type == "investment") {
    return among({"roth 401k", "401k", "403b", "roth", "ira", "529"}) ? "retirement" : "investment";
  }
  if (type == "depository") {
    return among({"cd", "hsa", "savings", "money market"}) ? "savings" : "checking";
  }
  if (type == "credit") return "credit";
  if (type == "loan") return "loan";
  return "other";
}

std::string ledger_account_name(std::string_view institution, const PlaidAccount& account) {
  std::string name = std::string(institution) + " " + account.name;
  if (account.mask) name += " \u2022\u2022" + *account.mask;
  return std::string(fin_core::text::trim(name));
}

std::optional<std::string> filter_base64_logo(std::optional<std::string> logo) {
  if (!logo || logo->empty() || logo->size() > 200'000) return std::nullopt;
  const bool base64 = std::ranges::all_of(*logo, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
  return base64 ? std::move(logo) : std::nullopt;
}

std::optional<std::string> filter_hex_color(std::optional<std::string> color) {
  if (!color || !is_hex_color(*color)) return std::nullopt;
  return color;
}

// --- The item sync -----------------------------------------------------------------------------

namespace {

constexpr std::string_view kNotLinked = "That bank is not linked.";
constexpr std::string_view kPaused = "That bank is paused. Resume it to sync.";
constexpr std::string_view kNoToken = "The saved sign-in for this bank is missing. Relink it.";
constexpr int kAttempts = 4;

// One transaction of the gathered pages, with the aggregator account it belongs to.
struct GatheredTxn {
  std::string bank_account;
  fin_db::bank::BankTxnRow row;
};

// Everything the pages of one attempt brought: added then modified transactions, the withdrawn
// ids, each aggregator account once, and the last page's cursor.
struct Gathered {
  std::vector<GatheredTxn> txns;
  std::vector<std::string> removed;
  std::vector<PlaidAccount> accounts;
  std::string next_cursor;
};

// What the sync read of the item under the lock before asking the relay.
struct Start {
  std::string institution;
  std::string cursor;
  fin_core::SecretText token;
};

LinkedItem* find_item(std::vector<LinkedItem>& items, std::string_view item_id) {
  auto it = std::ranges::find(items, item_id, &LinkedItem::item_id);
  return it == items.end() ? nullptr : &*it;
}

// The refusal for an item that may not be synced now, if any.
std::optional<std::string> refusal(const LinkedItem* item) {
  if (item == nullptr) return std::string(kNotLinked);
  if (item->status == "paused") return std::string(kPaused);
  if (item->status == "login_required") {
    return sync_error_text(BankSyncError{BankSyncError::Kind::LoginRequired, {}, {}});
  }
  return std::nullopt;
}

std::expected<fin_core::SecretText, std::string> read_token(TokenStore& tokens,
                                                            std::string_view item_id) {
  auto token = tokens.get(token_entry(item_id));
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return std::unexpected(std::string(kNoToken));
  return std::move(**token);
}

// Steps run with the lock held, before any relay call: the refusals, the cursor and the token.
std::expected<Start, std::string> read_start(App& app, TokenStore& tokens,
                                             std::string_view item_id) {
  auto items = app.bank_items();
  if (!items) return std::unexpected(std::move(items.error()));
  const LinkedItem* item = find_item(*items, item_id);
  if (auto refused = refusal(item)) return std::unexpected(std::move(*refused));
  auto token = read_token(tokens, item_id);
  if (!token) return std::unexpected(std::move(token.error()));
  return Start{item->institution, item->cursor, std::move(*token)};
}

fin_json::Value page_request(const fin_core::SecretText& token, const std::string& cursor) {
  fin_json::Value body = fin_json::Value::object();
  body.as_object().insert_or_assign("access_token", fin_json::Value(std::string(token.view())));
  if (!cursor.empty()) body.as_object().insert_or_assign("cursor", fin_json::Value(cursor));
  return body;
}

// One attempt: pages from the saved cursor while the aggregator says there are more.
std::expected<Gathered, BankSyncError> gather_once(BankRelay& relay, const Start& start) {
  Gathered gathered;
  std::unordered_set<std::string> account_ids;
  std::vector<GatheredTxn> modified;
  std::string cursor = start.cursor;
  while (true) {
    auto page =
        relay_call<SyncPage>(relay, "/transactions/sync", page_request(start.token, cursor));
    if (!page) return std::unexpected(std::move(page.error()));
    for (auto [list, out] :
         {std::pair{&page->added, &gathered.txns}, std::pair{&page->modified, &modified}}) {
      for (const PlaidTxn& txn : *list) {
        auto row = bank_row_of(txn);
        if (!row) {
          return std::unexpected(
              BankSyncError{BankSyncError::Kind::Unexpected, {}, std::move(row.error())});
        }
        out->push_back({txn.account_id, std::move(*row)});
      }
    }
    for (RemovedTxn& removed : page->removed) {
      gathered.removed.push_back(std::move(removed.transaction_id));
    }
    for (PlaidAccount& account : page->accounts) {
      if (account_ids.insert(account.account_id).second) {
        gathered.accounts.push_back(std::move(account));
      }
    }
    gathered.next_cursor = page->next_cursor;
    if (!page->has_more) break;
    cursor = std::move(page->next_cursor);
  }
  std::ranges::move(modified, std::back_inserter(gathered.txns));
  return gathered;
}

// Gathering starts again from the saved cursor when the aggregator's data changed between
// pages, up to four attempts in all; nothing of an abandoned attempt is kept.
std::expected<Gathered, BankSyncError> gather(BankRelay& relay, const Start& start) {
  for (int attempt = 1;; ++attempt) {
    auto gathered = gather_once(relay, start);
    if (gathered || gathered.error().kind != BankSyncError::Kind::MutationDuringPagination ||
        attempt == kAttempts) {
      return gathered;
    }
  }
}

std::expected<void, std::string> link_ledger_account(App& app, std::string_view bank_account,
                                                     std::string_view item_id,
                                                     std::string_view name, std::string_view kind) {
  APP_ASSIGN_OR_RETURN(const std::int64_t account,
                       fin_db::ledger::account_id_or_create(app.db(), name, kind));
  APP_TRY(fin_db::bank::link_account(app.db(), bank_account, item_id, account));
  return {};
}

// The store and follow-up steps of a gathered sync. What completed before a failure stays; the
// caller leaves the item's cursor where it was then.
std::expected<BankSyncCounts, std::string> apply_gathered(App& app, std::string_view item_id,
                                                          std::string_view institution,
                                                          Gathered& gathered) {
  const fin_db::DbConnection& db = app.db();
  APP_TRY(fin_db::bank::upgrade_legacy_keys(db));
  for (const PlaidAccount& account : gathered.accounts) {
    auto linked = link_ledger_account(app, account.account_id, item_id,
                                      ledger_account_name(institution, account),
                                      ledger_kind(account.type, account.subtype));
    if (!linked) return std::unexpected(std::move(linked.error()));
  }
  for (const GatheredTxn& txn : gathered.txns) {
    APP_ASSIGN_OR_RETURN(auto known, fin_db::bank::account_for_bank_account(db, txn.bank_account));
    if (known) continue;
    const std::string_view id = txn.bank_account;
    const std::string name =
        std::string(institution) + " account " +
        std::string(id.substr(id.size() - std::min<std::size_t>(id.size(), 4)));
    auto linked =
        link_ledger_account(app, id, item_id, std::string(fin_core::text::trim(name)), "other");
    if (!linked) return std::unexpected(std::move(linked.error()));
  }

  BankSyncCounts counts;
  std::vector<fin_db::bank::BankTxnRow> rows;
  std::vector<std::int64_t> touched;
  for (GatheredTxn& txn : gathered.txns) {
    APP_ASSIGN_OR_RETURN(auto account,
                         fin_db::bank::account_for_bank_account(db, txn.bank_account));
    if (!account) {
      ++counts.skipped;
      continue;
    }
    if (std::ranges::find(touched, *account) == touched.end()) touched.push_back(*account);
    txn.row.account_id = *account;
    txn.row.item_id = std::string(item_id);
    txn.row.category.reset();
    rows.push_back(std::move(txn.row));
  }
  APP_TRY(app.lower_smart_rules_mark());
  APP_ASSIGN_OR_RETURN(const fin_db::bank::BankUpsertCounts upserted,
                       fin_db::bank::upsert_txns(app.db(), rows, gathered.removed));
  counts.added = upserted.added;
  counts.updated = upserted.updated;
  counts.removed = upserted.removed;
  for (const std::int64_t account : touched) {
    APP_ASSIGN_OR_RETURN(const std::uint64_t folded, fin_db::bank::reconcile(db, account));
    counts.reconciled += folded;
  }

  APP_TRY(app.mark_transfers(std::nullopt, App::RefundCheck::LeftToCaller));
  APP_TRY(app.run_smart_rules_on_new());
  APP_TRY(app.apply_side_rules());
  APP_TRY(app.apply_split_rules());
  APP_TRY(app.classify_refunds());
  return counts;
}

// The locked run after the pages came (or failed): the item read afresh, the author "bank" set,
// the relay's failure recorded or the gathered sync applied, the author put back. Gives none
// when the item's cursor moved meanwhile, so that the caller gathers again from the new one.
std::optional<std::expected<BankSyncCounts, std::string>> finish_locked(
    App& app, std::string_view item_id, const Start& start,
    std::expected<Gathered, BankSyncError>& gathered) {
  using Outcome = std::expected<BankSyncCounts, std::string>;
  auto items = app.bank_items();
  if (!items) return Outcome(std::unexpected(std::move(items.error())));
  LinkedItem* item = find_item(*items, item_id);
  if (auto refused = refusal(item)) return Outcome(std::unexpected(std::move(*refused)));
  if (item->cursor != start.cursor) return std::nullopt;

  auto kept = fin_db::history::actor(app.db());
  if (!kept) return Outcome(std::unexpected(error_text(kept.error())));
  if (auto set = fin_db::history::set_actor(app.db(), std::string("bank")); !set) {
    return Outcome(std::unexpected(error_text(set.error())));
  }

  Outcome outcome = [&]() -> Outcome {
    if (!gathered) {
      const bool login = gathered.error().kind == BankSyncError::Kind::LoginRequired;
      std::string text = sync_error_text(std::move(gathered.error()));
      if (login) item->status = "login_required";
      item->last_error = text;
      if (auto saved = app.save_bank_items(*items); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      return std::unexpected(std::move(text));
    }
    auto counts = apply_gathered(app, item_id, start.institution, *gathered);
    if (!counts) return counts;
    item->cursor = gathered->next_cursor;
    item->last_synced = fin_core::format_day(app.today());
    item->last_error.clear();
    if (auto saved = app.save_bank_items(*items); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return counts;
  }();

  // Whatever happened, the author is put back; its own failure changes no outcome.
  (void)fin_db::history::set_actor(app.db(), *kept);
  return outcome;
}

// Once per item, after a successful sync: the institution's logo and colour. Every failure is
// ignored; the relay is asked without the lock, and the item is read afresh to record it.
void fetch_logo(SharedApp& shared, BankRelay& relay, TokenStore& tokens, std::string_view item_id) {
  std::optional<fin_core::SecretText> token =
      shared.with([&](App& app) -> std::optional<fin_core::SecretText> {
        auto items = app.bank_items();
        if (!items) return std::nullopt;
        const LinkedItem* item = find_item(*items, item_id);
        if (item == nullptr || item->logo_checked) return std::nullopt;
        auto read = read_token(tokens, item_id);
        return read ? std::optional(std::move(*read)) : std::nullopt;
      });
  if (!token) return;
  fin_json::Value body = fin_json::Value::object();
  body.as_object().insert_or_assign("access_token", fin_json::Value(std::string(token->view())));
  auto institution = relay_call<Institution>(relay, "/institution", body);
  if (!institution) return;
  shared.with([&](App& app) {
    auto items = app.bank_items();
    if (!items) return;
    LinkedItem* item = find_item(*items, item_id);
    if (item == nullptr || item->logo_checked) return;
    item->logo_checked = true;
    if (auto logo = filter_base64_logo(std::move(institution->logo))) {
      item->logo = "data:image/png;base64," + *logo;
    }
    if (auto color = filter_hex_color(std::move(institution->primary_color))) {
      std::ranges::transform(*color, color->begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      item->color = std::move(*color);
    }
    (void)app.save_bank_items(*items);
  });
}

}  // namespace

std::expected<BankSyncCounts, std::string> bank_sync_item(SharedApp& shared, BankRelay& relay,
                                                          TokenStore& tokens,
                                                          std::string_view item_id) {
  while (true) {
    auto start = shared.with([&](App& app) { return read_start(app, tokens, item_id); });
    if (!start) return std::unexpected(std::move(start.error()));
    auto gathered = gather(relay, *start);
    auto finished =
        shared.with([&](App& app) { return finish_locked(app, item_id, *start, gathered); });
    // Another sync of the item advanced its cursor meanwhile: ask again from there.
    if (!finished) continue;
    if (*finished) fetch_logo(shared, relay, tokens, item_id);
    return std::move(*finished);
  }
}

}  // namespace bank

// --- Items covered by a newer one --------------------------------------------------------------

std::expected<void, std::string> App::pause_covered_items(std::string_view item_id) {
  APP_ASSIGN_OR_RETURN(auto items, bank_items());
  APP_ASSIGN_OR_RETURN(const std::vector<std::int64_t> covering,
                       fin_db::bank::item_account_ids(db(), item_id));
  bool changed = false;
  for (bank::LinkedItem& item : items) {
    if (item.item_id == item_id || item.status != "active") continue;
    APP_ASSIGN_OR_RETURN(const std::vector<std::int64_t> own,
                         fin_db::bank::item_account_ids(db(), item.item_id));
    const bool covered = !own.empty() && std::ranges::all_of(own, [&](std::int64_t id) {
      return std::ranges::binary_search(covering, id);
    });
    if (covered) {
      item.status = "paused";
      changed = true;
    }
  }
  if (changed) return save_bank_items(items);
  return {};
}

}  // namespace fin_app
