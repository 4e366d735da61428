/*
 * Builds the App and fills what it keeps in memory from the store. The constructor takes over the
 * connection, starts from the built-in rules, then adds the stored user rules and applies the
 * category renames. Settings are read through the store on each call, while the people's names are
 * copied into a shared cell that is refreshed on request.
 */
#include "fin_app/app.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/assistant/whatif_parser.h"
#include "fin_app/household/household.h"
#include "fin_db/history.h"
#include "fin_db/settings.h"
#include "fin_ledger/rules_json.h"

namespace fin_app {

fin_core::Day local_today() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025.
  return fin_core::Day{std::chrono::year{local.tm_year + 1900},
                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

App::App(fin_db::DbConnection db)
    : db_(std::move(db)),
      rules_(fin_ledger::rules::default_rules()),
      clock_(local_today),
      what_if_parser_(std::make_shared<PhraseParser>()),
      change_applier_(make_change_applier()),
      ai_notice_(std::make_shared<AiNoticeCell>()),
      people_names_(std::make_shared<PeopleNamesCell>()),
      ai_activity_log_(std::make_shared<AiActivityLog>()) {
  db_.keep_statements();
  load_user_rules();
  apply_category_aliases();
  // An author left behind by a batch that never finished must not mark later edits.
  (void)fin_db::history::set_actor(db_, std::nullopt);
}

// Defaulted here rather than in the header, where ChangeApplier is only declared and its
// unique_ptr could not be destroyed.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

std::expected<std::string, std::string> App::read_setting(std::string_view key) const {
  auto value = fin_db::settings::get(db_, key);
  if (!value) return std::unexpected(fin_db::db_error_text(value.error()));
  // The outer value tells whether the read worked, the inner one whether the key exists.
  return value->value_or(std::string());
}

void App::refresh_caches() {
  std::vector<std::string> names;
  // A failed load leaves the list empty, and the replace below still drops the earlier names.
  if (auto household = load_household()) {
    names.reserve(household->people.size());
    for (auto& person : household->people) names.push_back(std::move(person.name));
  }
  people_names_->replace(std::move(names));
}

void App::load_user_rules() {
  auto stored = fin_db::settings::get(db_, "user_rules");
  if (!stored || !stored->has_value()) return;
  auto rules = fin_ledger::read_rule_list(**stored);
  if (!rules) return;
  fin_ledger::rules::add_rules(rules_, *rules);
}

}  // namespace fin_app
