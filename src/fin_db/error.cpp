#include "fin_db/error.h"

#include <fmt/format.h>

namespace fin_db {
namespace {
// Not an engine result code: marks the store's own "no row" outcome.
constexpr int kNoRowCode = -1;
// The engine's extended result codes of a column's own refusals: its check, NOT NULL, a unique
// key.
constexpr int kCheckCode = 275;
constexpr int kNotNullCode = 1299;
constexpr int kUniqueCode = 2067;
}  // namespace

DbError DbError::sqlite(std::string message, int code) {
  return DbError{Kind::Sqlite, std::move(message), code};
}

DbError DbError::not_found(std::string text) {
  return DbError{Kind::NotFound, std::move(text), 0};
}

DbError DbError::invalid(std::string text) {
  return DbError{Kind::Invalid, std::move(text), 0};
}

DbError DbError::no_row() {
  return DbError{Kind::Sqlite, std::string(kNoRowMessage), kNoRowCode};
}

bool DbError::is_no_row() const {
  return kind == Kind::Sqlite && code == kNoRowCode;
}

bool DbError::is_refused_value() const {
  return kind == Kind::Sqlite &&
         (code == kCheckCode || code == kNotNullCode || code == kUniqueCode);
}

std::string DbError::text() const {
  switch (kind) {
    case Kind::Sqlite:
      return fmt::format("database error: {}", message);
    case Kind::NotFound:
      return fmt::format("not found: {}", message);
    case Kind::Invalid:
      return fmt::format("invalid: {}", message);
  }
  return message;
}

std::string db_error_text(const DbError& error) {
  return error.text();
}

}  // namespace fin_db
