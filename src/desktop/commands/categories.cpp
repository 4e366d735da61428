/*
 * Registers the commands that list and edit categories and that sort them into needs and wants.
 * Each is bound straight to a method of App, so nothing here checks a name or words an error about
 * one; this function only ties command names and argument keys to methods.
 */
#include "desktop/commands/categories.h"

#include "desktop/commands/frame.h"
#include "fin_app/books/categories_json.h"

namespace vantry_desktop_lib {

void add_category_commands(CommandHandlers& handlers) {
  using fin_app::App;
  using frame::app_command;

  handlers.add("category_list", app_command<&App::category_list>());
  handlers.add("add_category", app_command<&App::add_category, "name", "kind", "group">());
  handlers.add("rename_category", app_command<&App::rename_category, "old", "new">());
  handlers.add("merge_category",
               app_command<&App::merge_category, "from", "into", "rewriteRules">());
  handlers.add("set_category_hidden", app_command<&App::set_category_hidden, "name", "hidden">());
  handlers.add("set_category_group", app_command<&App::set_category_group, "name", "group">());
  handlers.add("needs_wants", app_command<&App::needs_wants, "day">());
  handlers.add("set_category_need", app_command<&App::set_category_need, "category", "need">());
}

}  // namespace vantry_desktop_lib
