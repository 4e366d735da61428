#include "desktop/commands/ledger.h"

#include "desktop/commands/frame.h"
#include "fin_app/ledger_json.h"

namespace vantry_desktop_lib {

void add_ledger_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("set_category", app_command<&App::set_category, "id", "category", "remember">());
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
}

}  // namespace vantry_desktop_lib
