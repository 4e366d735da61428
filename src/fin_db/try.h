#pragma once

// Early return of an error held in a std::expected, so store code reads as a list of steps:
//
//   FIN_TRY(conn.execute("DELETE FROM txn WHERE id = ?1", {id}));
//   FIN_ASSIGN_OR_RETURN(auto name, settings::get(conn, "k"));
//
// Both work in any function whose result is a std::expected with the same error type.

#include <expected>
#include <utility>

#define FIN_TRY_CONCAT_INNER(a, b) a##b
#define FIN_TRY_CONCAT(a, b) FIN_TRY_CONCAT_INNER(a, b)

#define FIN_TRY(expr)                                                                 \
  do {                                                                                \
    auto&& fin_try_result_ = (expr);                                                  \
    if (!fin_try_result_) return std::unexpected(std::move(fin_try_result_).error()); \
  } while (false)

#define FIN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)           \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

#define FIN_ASSIGN_OR_RETURN(lhs, expr) \
  FIN_ASSIGN_OR_RETURN_IMPL(FIN_TRY_CONCAT(fin_try_tmp_, __LINE__), lhs, expr)
