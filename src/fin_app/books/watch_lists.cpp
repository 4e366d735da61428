#include "fin_app/books/watch_lists.h"

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/ledger_json.h"
#include "fin_app/guarded_save.h"
#include "fin_core/text.h"
#include "fin_db/settings.h"

namespace fin_app {
namespace {

bool lists_read(std::string_view text) {
  return read_watch_list_list(text).has_value();
}

}  // namespace

std::string serialize_watch_list_list(const std::vector<WatchList>& lists) {
  return fin_json::json_to_text(lists);
}

std::expected<std::vector<WatchList>, std::string> read_watch_list_list(std::string_view text) {
  auto lists = fin_json::json_from_text<std::vector<WatchList>>(text);
  if (!lists) return std::unexpected(fin_json::json_error_text(lists.error()));
  return std::move(*lists);
}

std::expected<std::vector<WatchList>, std::string> App::watch_lists() const {
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "watch_lists"));
  if (!stored) return std::vector<WatchList>();
  auto lists = read_watch_list_list(*stored);
  if (!lists) {
    return std::unexpected(fmt::format("saved watch lists are unreadable: {}", lists.error()));
  }
  return std::move(*lists);
}

std::expected<std::vector<WatchList>, std::string> App::save_watch_lists(
    std::vector<WatchList> lists) {
  if (lists.size() > kMaxWatchLists) {
    return std::unexpected(fmt::format("Keep it to {} watch lists or fewer.", kMaxWatchLists));
  }
  std::vector<std::string> folded;  // the names so far, ASCII-lower-cased
  folded.reserve(lists.size());
  for (auto& list : lists) {
    list.name = std::string(fin_core::text::trim(list.name));
    list.query = std::string(fin_core::text::trim(list.query));
    if (list.name.empty() || list.query.empty()) {
      return std::unexpected(std::string("Give each watch list a name and something to look for."));
    }
    std::string key = fin_core::text::ascii_lowercase(list.name);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) {
      return std::unexpected(fmt::format("You already have a watch list called {}.", list.name));
    }
    folded.push_back(std::move(key));
  }
  // The page sends the whole set, so a stored set that could not be read is replaced; its text
  // is kept aside rather than lost.
  APP_TRY(save_guarded_setting(db_, "watch_lists", serialize_watch_list_list(lists), &lists_read));
  return lists;
}

}  // namespace fin_app
