#include "fin_app/books/watch_lists.h"

#include <array>
#include <functional>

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

// The page sends the whole set without household ids: each list takes the id of the stored list
// it replaces, so that a rename or a new search is a change of that list, not a list removed and
// another made. That is the stored list in its place when it has the same name (in any case) or
// the same search; else one of the same name, else one of the same search, anywhere, that no
// list took before it. A list that replaces none is new. An id the page does send is kept when
// a stored list has it.
void give_stored_ids(std::vector<WatchList>& lists, const std::vector<WatchList>& stored) {
  std::vector<bool> taken(stored.size(), false);
  const auto same_name = [](const WatchList& a, const WatchList& b) {
    return fin_core::text::ascii_lowercase(a.name) == fin_core::text::ascii_lowercase(b.name);
  };
  const auto take = [&](WatchList& list, std::size_t i) {
    taken[i] = true;
    list.gid = stored[i].gid;
  };
  std::vector<bool> given(lists.size(), false);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    if (lists[l].gid.empty()) continue;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (!taken[i] && stored[i].gid == lists[l].gid) {
        take(lists[l], i);
        given[l] = true;
        break;
      }
    }
    if (!given[l]) lists[l].gid.clear();
  }
  const std::array<
      std::function<bool(const WatchList&, const WatchList&, std::size_t, std::size_t)>, 3>
      passes{
          [&](const WatchList& a, const WatchList& b, std::size_t l, std::size_t i) {
            return l == i && (same_name(a, b) || a.query == b.query);
          },
          [&](const WatchList& a, const WatchList& b, std::size_t, std::size_t) {
            return same_name(a, b);
          },
          [&](const WatchList& a, const WatchList& b, std::size_t, std::size_t) {
            return a.query == b.query;
          },
      };
  for (const auto& matches : passes) {
    for (std::size_t l = 0; l < lists.size(); ++l) {
      if (given[l]) continue;
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (taken[i] || !matches(lists[l], stored[i], l, i)) continue;
        take(lists[l], i);
        given[l] = true;
        break;
      }
    }
  }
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
  if (auto stored = watch_lists(); stored) give_stored_ids(lists, *stored);
  // The page sends the whole set, so a stored set that could not be read is replaced; its text
  // is kept aside rather than lost.
  APP_TRY(save_guarded_setting(db_, "watch_lists", serialize_watch_list_list(lists), &lists_read));
  return lists;
}

}  // namespace fin_app
