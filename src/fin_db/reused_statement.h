#pragma once

// A statement prepared once and run many times inside one batch write. A reconciliation folds
// thousands of pairs, each a handful of short statements; preparing every statement again for
// every pair would cost more than running it.
// On a connection that keeps its statements the statement is taken from those kept, and given
// back when dropped: a call that runs one many times (a pairing's filing, whose UPDATE compiles
// every trigger on the ledger) then compiles it once, not once a call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "fin_db/connection.h"
#include "fin_db/error.h"

struct sqlite3_stmt;

namespace fin_db {

namespace detail {
// Compiles `sql` to be kept and run many times; the caller finalizes it.
[[nodiscard]] std::expected<sqlite3_stmt*, DbError> prepare_persistent(const DbConnection& db,
                                                                       std::string_view sql);
}  // namespace detail

class ReusedStatement {
 public:
  [[nodiscard]] static std::expected<ReusedStatement, DbError> prepare(const DbConnection& db,
                                                                       std::string_view sql);

  ReusedStatement(ReusedStatement&& other) noexcept
      : db_(other.db_), owned_(std::move(other.owned_)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  ReusedStatement& operator=(ReusedStatement&& other) noexcept;
  ReusedStatement(const ReusedStatement&) = delete;
  ReusedStatement& operator=(const ReusedStatement&) = delete;
  ~ReusedStatement() = default;

  // Resets the statement, binds the values to ?1, ?2 ... and runs it to its end; the number of
  // rows it changed.
  [[nodiscard]] std::expected<std::int64_t, DbError> run(Params params);

  // Resets the statement, binds the values and reads its first row through `read`, or none when
  // it gives no row. The statement is reset again afterwards, so no read stays open.
  template <typename F>
  [[nodiscard]] std::expected<std::optional<detail::RowType<F>>, DbError> first(Params params,
                                                                                F&& read) {
    using Result = std::optional<detail::RowType<F>>;
    auto more = start(params);
    if (!more) return std::unexpected(more.error());
    if (!*more) return Result();
    Row row(stmt_);
    auto value = detail::read_row(row, read);
    reset();
    if (!value) return std::unexpected(value.error());
    return Result(std::move(*value));
  }

 private:
  ReusedStatement(const DbConnection& db, Statement owned)
      : db_(&db), owned_(std::move(owned)), stmt_(owned_.stmt_) {}
  // Resets, binds and takes the first step: true when a row is ready.
  [[nodiscard]] std::expected<bool, DbError> start(Params params);
  void reset();

  const DbConnection* db_;
  Statement owned_;  // finalizes the statement, or gives it back to the connection's kept ones
  sqlite3_stmt* stmt_;
};

}  // namespace fin_db
