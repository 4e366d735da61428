#include "fin_app/categories.h"

#include "fin_app/app.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {

std::vector<AliasPair> categories_aliases(const App& app) {
  auto stored = fin_db::settings::get(app.db(), "categories.aliases");
  if (!stored || !stored->has_value()) return {};
  auto pairs = fin_json::json_from_text<std::vector<AliasPair>>(**stored);
  if (!pairs) return {};
  return std::move(*pairs);
}

void App::apply_category_aliases() {
  for (const auto& [from, to] : categories_aliases(*this)) {
    // Only the built-in rules: user rules were saved under the names in use when they were
    // taught, and a rename rewrites the saved user rules itself.
    (void)fin_ledger::rules::rename_category(rules_, from, to,
                                             fin_ledger::rules::RenameScope::built_in_only);
  }
}

std::vector<std::string> App::hidden_categories() const {
  auto stored = fin_db::settings::get(db_, "categories.hidden");
  if (!stored || !stored->has_value()) return {};
  auto names = fin_json::json_from_text<std::vector<std::string>>(**stored);
  if (!names) return {};
  return std::move(*names);
}

}  // namespace fin_app
