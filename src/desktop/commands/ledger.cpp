/*
 * Binds the page's ledger command names to members of fin_app::App, with the JSON keys of each
 * command listed in the order of the member's parameters. The frame templates read the arguments,
 * make the call and turn the result into a reply, so hardly any logic lives here. Setting a line's
 * side and setting its splits go through local functions instead, because their `remember` key may
 * be absent while the App members take a plain bool. Those functions take the shared App and lock
 * it themselves.
 */
#include "desktop/commands/ledger.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/ledger_json.h"

namespace vantry_desktop_lib {
namespace {

// `remember` may be left out or null, which means false.
std::expected<std::uint64_t, std::string> set_txn_side(fin_app::SharedApp& shared, std::int64_t id,
                                                       std::string side,
                                                       std::optional<bool> remember) {
  // The lock is kept in a named variable so that it lasts until the function returns and the
  // member runs under it.
  auto app = shared.lock();
  return app->set_txn_side(id, side, remember.value_or(false));
}

// `remember` may be left out or null, which means false.
std::expected<std::uint64_t, std::string> set_splits(fin_app::SharedApp& shared, std::int64_t id,
                                                     std::vector<fin_app::SplitPart> parts,
                                                     std::optional<bool> remember) {
  auto app = shared.lock();
  // An absent `remember` becomes false here, so the App never has to tell "not sent" from "no".
  return app->set_splits(id, parts, remember.value_or(false));
}

}  // namespace

void add_ledger_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;
  using frame::state_command;

  // All three keys are required here: leaving out "remember" is an error, unlike in set_txn_side
  // and set_splits.
  handlers.add("set_category", app_command<&App::set_category, "id", "category", "remember">());
  // "undo" is the object that set_category returned under that same name, sent back whole.
  handlers.add("undo_category", app_command<&App::undo_category, "undo">());
  handlers.add("category_choices", app_command<&App::category_choices>());

  handlers.add("transaction_history", app_command<&App::transaction_history, "id">());
  handlers.add("undo_history", app_command<&App::undo_history, "entry">());

  handlers.add("saved_views", app_command<&App::saved_views>());
  handlers.add("save_view", app_command<&App::save_view, "view">());
  handlers.add("delete_view", app_command<&App::delete_view, "name">());

  handlers.add("watch_lists", app_command<&App::watch_lists>());
  handlers.add("save_watch_lists", app_command<&App::save_watch_lists, "lists">());

  handlers.add("cancel_marks", app_command<&App::cancel_marks>());
  handlers.add("set_cancel_mark", app_command<&App::set_cancel_mark, "payee", "on">());

  handlers.add("business_enabled", app_command<&App::business_enabled>());
  handlers.add("set_business_enabled", app_command<&App::set_business_enabled, "on">());
  handlers.add("set_account_side", app_command<&App::set_account_side, "accountId", "side">());
  handlers.add("set_txn_side", state_command<&set_txn_side, "id", "side", "remember">());
  handlers.add("side_suggestions", app_command<&App::side_suggestions>());
  handlers.add("categories", app_command<&App::categories, "day", "grain", "income", "side">());
  // Keys are matched to parameters by position, not by name. Swapping two keys of the same type,
  // such as "from" and "to", would still compile and would hand over the wrong values.
  handlers.add("cash_flow", app_command<&App::cash_flow, "from", "to", "grain", "side">());

  handlers.add("owner_choices", app_command<&App::owner_choices>());
  handlers.add("set_account_owner", app_command<&App::set_account_owner, "accountId", "owner">());
  handlers.add("set_txn_owner", app_command<&App::set_txn_owner, "id", "owner">());
  handlers.add("set_split_owners", app_command<&App::set_split_owners, "id", "owners">());

  handlers.add("recently_deleted", app_command<&App::recently_deleted>());
  handlers.add("delete_transactions", app_command<&App::delete_transactions, "ids">());
  handlers.add("restore_transaction", app_command<&App::restore_transaction, "id">());

  // Registered with state_command because the function takes the SharedApp and does its own
  // locking; app_command is given App members.
  handlers.add("set_splits", state_command<&set_splits, "id", "parts", "remember">());
  handlers.add("set_merchant_name", app_command<&App::set_merchant_name, "id", "name">());
  handlers.add("smart_rules", app_command<&App::smart_rules>());
  handlers.add("save_smart_rule", app_command<&App::save_smart_rule, "rule">());
  handlers.add("preview_smart_rule", app_command<&App::preview_smart_rule, "rule">());
  handlers.add("apply_smart_rule", app_command<&App::apply_smart_rule, "id">());
  handlers.add("move_smart_rule", app_command<&App::move_smart_rule, "id", "up">());
  handlers.add("delete_smart_rule", app_command<&App::delete_smart_rule, "id">());

  // "category" may be null or left out, while "accountId", "day", "cents", "payee" and "note"
  // carry the entry itself.
  handlers.add("add_transaction", app_command<&App::add_transaction, "accountId", "day", "cents",
                                              "payee", "category", "note">());
  handlers.add("transactions",
               app_command<&App::transactions, "from", "to", "onlyUncategorized">());
  handlers.add("all_transactions", app_command<&App::all_transactions, "from", "to">());
  handlers.add("set_note_tags", app_command<&App::set_note_tags, "id", "note", "tags">());
  handlers.add("set_hidden", app_command<&App::set_hidden, "id", "hidden">());
  handlers.add("merchant_lookalikes", app_command<&App::merchant_lookalikes>());
  handlers.add("merge_merchants", app_command<&App::merge_merchants, "names", "into">());
  handlers.add("dismiss_lookalike", app_command<&App::dismiss_lookalike, "key">());
}

}  // namespace vantry_desktop_lib
