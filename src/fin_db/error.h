#pragma once

#include <string>
#include <string_view>

namespace fin_db {

// The store's one error value. Its three text forms are what every store failure the user sees
// looks like.
struct DbError {
  enum class Kind { Sqlite, NotFound, Invalid };

  Kind kind = Kind::Sqlite;
  std::string message;  // the engine's message, or the store's own text
  int code = 0;         // the engine's extended result code, Sqlite only

  [[nodiscard]] static DbError sqlite(std::string message, int code);
  [[nodiscard]] static DbError not_found(std::string text);
  [[nodiscard]] static DbError invalid(std::string text);
  // A query that had to give one row gave none.
  [[nodiscard]] static DbError no_row();

  [[nodiscard]] bool is_no_row() const;
  // The engine refused a value for a column (its check, NOT NULL or a unique key): the statement
  // changed nothing and the transaction goes on. A trigger's refusal is not one of these.
  [[nodiscard]] bool is_refused_value() const;
  // "database error: {}", "not found: {}" or "invalid: {}".
  [[nodiscard]] std::string text() const;
};

inline constexpr std::string_view kNoRowMessage = "Query returned no rows";

[[nodiscard]] std::string db_error_text(const DbError& error);

}  // namespace fin_db
