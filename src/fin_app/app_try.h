#pragma once

// Early return of a failed step inside App members, whose results carry the user's message
// text: a store error becomes its text ("database error: ...", "not found: ..."), a message
// passes unchanged.
//
//   APP_TRY(fin_db::ledger::set_category(db_, id, name));
//   APP_ASSIGN_OR_RETURN(auto line, fin_db::ledger::txn_by_id(db_, id));

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "fin_db/error.h"
#include "fin_log/log.h"

namespace fin_app {

[[nodiscard]] inline std::string error_text(const fin_db::DbError& error) {
  return fin_db::db_error_text(error);
}
[[nodiscard]] inline std::string error_text(std::string message) {
  return message;
}

// Where the user is told something simpler ("No such account.") than the store's failure, the
// failure itself goes to the log, so that a real database fault stays visible.
inline void log_store_failure(std::string_view what, const fin_db::DbError& error) {
  fin_log::warn("fin_app", fmt::format("{}: {}", what, error.text()));
}

}  // namespace fin_app

#define APP_TRY_CONCAT_INNER(a, b) a##b
#define APP_TRY_CONCAT(a, b) APP_TRY_CONCAT_INNER(a, b)

#define APP_TRY(expr)                                                                    \
  do {                                                                                   \
    auto&& app_try_result_ = (expr);                                                     \
    if (!app_try_result_)                                                                \
      return std::unexpected(::fin_app::error_text(std::move(app_try_result_).error())); \
  } while (false)

#define APP_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                                  \
  auto tmp = (expr);                                                               \
  if (!tmp) return std::unexpected(::fin_app::error_text(std::move(tmp).error())); \
  lhs = std::move(*tmp)

#define APP_ASSIGN_OR_RETURN(lhs, expr) \
  APP_ASSIGN_OR_RETURN_IMPL(APP_TRY_CONCAT(app_try_tmp_, __LINE__), lhs, expr)
