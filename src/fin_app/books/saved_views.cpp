/*
 * Keeps the user's saved views as one JSON list in the "saved_views" setting. Saving and deleting
 * both read the whole list, change it in memory, write it back through store_saved_views and
 * return the new list. The checks come before the write, so a refused view leaves the setting as
 * it was. The free functions do the list steps without a database: dropping by name, ordering, and
 * turning the list to and from text.
 */
#include "fin_app/books/saved_views.h"

#include <algorithm>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/stored_names.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return fin_core::text::ascii_lowercase(a) == fin_core::text::ascii_lowercase(b);
}

void drop_named(std::vector<SavedView>& views, std::string_view name) {
  std::erase_if(views, [&](const SavedView& v) { return same_name(v.name, name); });
}

}  // namespace

void drop_same_named_views(std::vector<SavedView>& views, const SavedView& view) {
  drop_named(views, view.name);
}

void drop_view_by_name(std::vector<SavedView>& views, std::string_view name) {
  // save_view stores names trimmed, so the asked name is trimmed too, or " Rent " would not find
  // "Rent".
  drop_named(views, fin_core::text::trim(name));
}

void order_saved_views(std::vector<SavedView>& views) {
  // Each name is lowered once into a key, not again at each comparison. The key is made before
  // emplace_back moves from the view, so the name is still there to read.
  std::vector<std::pair<std::string, SavedView>> keyed;
  keyed.reserve(views.size());
  for (auto& view : views) keyed.emplace_back(fin_core::text::to_lower(view.name), std::move(view));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  views.clear();
  for (auto& [key, view] : keyed) views.push_back(std::move(view));
}

std::string serialize_saved_view_list(const std::vector<SavedView>& views) {
  return fin_json::json_to_text(views);
}

std::expected<std::vector<SavedView>, std::string> read_saved_view_list(std::string_view text) {
  auto views = fin_json::json_from_text<std::vector<SavedView>>(text);
  if (!views) return std::unexpected(fin_json::json_error_text(views.error()));
  return std::move(*views);
}

std::expected<std::vector<SavedView>, std::string> App::saved_views() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "saved_views"));
  if (!stored) return std::vector<SavedView>();
  auto views = read_saved_view_list(*stored);
  if (!views) return std::unexpected(fmt::format("saved views are unreadable: {}", views.error()));
  return std::move(*views);
}

std::expected<std::vector<SavedView>, std::string> App::save_view(SavedView view) {
  view.name = std::string(fin_core::text::trim(view.name));
  if (view.name.empty()) return std::unexpected(std::string("Give the view a name."));
  if (has_control_character(view.name)) {
    return std::unexpected(std::string(kControlCharacterMessage));
  }
  if (!view.days && !(view.from && view.to)) {
    return std::unexpected(std::string("A view needs a number of days or both dates."));
  }
  // Both dates are checked even when days is set, so a view with days and a malformed date is
  // refused too.
  for (const auto* day : {&view.from, &view.to}) {
    if (*day && !fin_core::parse_day(**day)) {
      return std::unexpected(std::string("Dates must be YYYY-MM-DD."));
    }
  }
  APP_ASSIGN_OR_RETURN(auto views, saved_views());
  // The old view of that name goes before the count: with 30 stored, saving over one of them
  // leaves 29 and passes, while a thirty-first name is refused.
  drop_same_named_views(views, view);
  if (views.size() >= kMaxSavedViews) {
    return std::unexpected(fmt::format("Keep it to {} saved views or fewer.", kMaxSavedViews));
  }
  view.query = std::string(fin_core::text::trim(view.query));
  views.push_back(std::move(view));
  order_saved_views(views);
  APP_TRY(store_saved_views(views));
  return views;
}

std::expected<std::vector<SavedView>, std::string> App::delete_view(std::string_view name) {
  APP_ASSIGN_OR_RETURN(auto views, saved_views());
  // A name that matches nothing is no error: the list is stored again and returned.
  drop_view_by_name(views, name);
  APP_TRY(store_saved_views(views));
  return views;
}

std::expected<void, std::string> App::store_saved_views(const std::vector<SavedView>& views) {
  APP_TRY(fin_db::settings::set(db_, "saved_views", serialize_saved_view_list(views)));
  return {};
}

}  // namespace fin_app
