/*
 * Stores the waiting changes as one serialized list under a single settings key. Holding more of
 * them reads that list, merges by line and field, and writes the whole list back.
 */
#include "fin_app/sync/sync_waiting.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app_try.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_log/log.h"
#include "fin_sync/records.h"

namespace fin_app::take_in {

std::expected<std::vector<Op>, std::string> read_waiting_amounts(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kWaitingAmounts));
  if (!text) return std::vector<Op>{};
  auto ops = fin_sync::read_op_list(*text);
  if (ops) return std::move(*ops);
  // The copy comes before the delete, so a failed write returns with the original still in place.
  APP_TRY(fin_db::settings::set(db, fmt::format("{}.unreadable", kWaitingAmounts), *text));
  fin_log::warn("fin_app", "The partner lines waiting for room could not be read; kept aside.");
  APP_TRY(fin_db::settings::delete_key(db, kWaitingAmounts));
  return std::vector<Op>{};
}

std::expected<void, std::string> hold_waiting_amounts(const fin_db::DbConnection& db,
                                                      std::vector<Op> held) {
  APP_ASSIGN_OR_RETURN(auto ops, read_waiting_amounts(db));
  std::map<std::pair<std::string, std::string>, std::size_t> places;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    places.emplace(std::pair(ops[i].gid, ops[i].field), i);
  }
  for (auto& op : held) {
    // The size is taken before the push, so it is the new change's index: with two kept, a new
    // field gets 2 and lands in ops[2].
    const auto [place, added] = places.try_emplace(std::pair(op.gid, op.field), ops.size());
    if (added) {
      ops.push_back(std::move(op));
    } else if (ops[place->second].at < op.at) {
      // Only a strictly later stamp replaces; on a tie the change already kept stays.
      ops[place->second] = std::move(op);
    }
  }
  APP_TRY(fin_db::settings::set(db, kWaitingAmounts, fin_sync::op_list_to_json(ops)));
  return {};
}

}  // namespace fin_app::take_in
