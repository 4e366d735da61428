#pragma once

// The store's access layer: one owned engine connection, statements that live only for the call
// that prepares them, numbered parameters, typed column readers and an RAII transaction.
//
// Every query binds its values as numbered parameters (?1, ?2 ...), given as a braced list of
// Value; a row reader turns each row into a record. Column readers never throw: the first column
// that cannot be read is remembered by the Row, the reader's result is then dropped, and the
// query fails with that error. A short example:
//
//   struct Account { std::int64_t id; std::string name; std::optional<std::string> last4; };
//
//   std::expected<Account, DbError> account_by_id(const DbConnection& conn, std::int64_t id) {
//     return conn.query_row(
//         "SELECT id, name, last4 FROM account WHERE id = ?1", {id},
//         [](const Row& r) { return Account{r.int64(0), r.text(1), r.optional_text(2)}; });
//   }
//
//   auto changed = conn.execute("UPDATE txn SET note = ?2 WHERE id = ?1", {id, note});
//   auto names = conn.query_list("SELECT name FROM category ORDER BY name", {},
//                                [](const Row& r) { return r.text(0); });
//
//   auto tx = Transaction::begin_write(conn);  // BEGIN IMMEDIATE
//   if (!tx) return std::unexpected(tx.error());
//   ... statements; any early return rolls back ...
//   return tx->commit();
//
// A row reader may also return std::expected<T, DbError> when it has checks of its own; its
// error then fails the query like a column error does.
//
// The engine header is deliberately not included here; only src/fin_db sources include
// <sqlcipher/sqlite3.h>.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fin_db {

using Blob = std::vector<std::uint8_t>;

// One SQL value: a bound parameter, or a column read by its stored class (Row::value).
// Integers of every width (and bool, as 0 or 1) bind as 64-bit integers; an empty optional binds
// as NULL.
class Value {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Data = std::variant<Null, std::int64_t, double, std::string, Blob>;

  Value() = default;
  Value(std::nullopt_t) {}
  template <std::integral T>
  Value(T v) : data_(static_cast<std::int64_t>(v)) {
    // An unsigned value above the signed range would silently change sign.
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) fail_unsigned_overflow();
    }
  }
  template <std::floating_point T>
  Value(T v) : data_(static_cast<double>(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Blob v) : data_(std::move(v)) {}
  Value(std::span<const std::uint8_t> v) : data_(Blob(v.begin(), v.end())) {}
  template <typename T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  [[nodiscard]] const Data& data() const { return data_; }
  [[nodiscard]] bool is_null() const { return std::holds_alternative<Null>(data_); }
  [[nodiscard]] const std::int64_t* if_int64() const { return std::get_if<std::int64_t>(&data_); }
  [[nodiscard]] const double* if_real() const { return std::get_if<double>(&data_); }
  [[nodiscard]] const std::string* if_text() const { return std::get_if<std::string>(&data_); }
  [[nodiscard]] const Blob* if_blob() const { return std::get_if<Blob>(&data_); }

  bool operator==(const Value&) const = default;

 private:
  [[noreturn]] static void fail_unsigned_overflow();
  Data data_;
};

// The numbered parameters of one statement: ?1 is the first value. Built from a braced list at
// the call site or from a vector for statements whose parameters are assembled at run time. It
// only refers to the values, so it must not outlive the call it is passed to: never keep one in a
// variable (`Params p = {1, 2};` dangles at once); keep a std::vector<Value> instead.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<Value> values) : values_(values.begin(), values.size()) {}
  Params(const std::vector<Value>& values) : values_(values) {}
  Params(std::span<const Value> values) : values_(values) {}

  [[nodiscard]] std::span<const Value> values() const { return values_; }

 private:
  std::span<const Value> values_;
};

// The current row of a running statement, handed to row readers. Readers with a wrong storage
// class or an index past the row's end record the first such error (see the top of this file)
// and return an empty value.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // INTEGER only.
  [[nodiscard]] std::int64_t int64(int index) const;
  // INTEGER or NULL.
  [[nodiscard]] std::optional<std::int64_t> optional_int64(int index) const;
  // INTEGER: 0 is false, any other value true.
  [[nodiscard]] bool flag(int index) const;
  // REAL only.
  [[nodiscard]] double real(int index) const;
  // TEXT only.
  [[nodiscard]] std::string text(int index) const;
  // TEXT only, where the engine holds it: good until the statement steps again or is reset.
  [[nodiscard]] std::string_view text_view(int index) const;
  // TEXT or NULL.
  [[nodiscard]] std::optional<std::string> optional_text(int index) const;
  // TEXT or NULL, where the engine holds it (as text_view).
  [[nodiscard]] std::optional<std::string_view> optional_text_view(int index) const;
  // TEXT holding a "%Y-%m-%d" day.
  [[nodiscard]] fin_core::Day day(int index) const;
  // BLOB only (an empty blob reads as no bytes).
  [[nodiscard]] Blob blob(int index) const;
  // Whatever the column holds, by its stored class.
  [[nodiscard]] Value value(int index) const;

  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string column_name(int index) const;

  // The first reading error of this row, if any.
  [[nodiscard]] const std::optional<DbError>& error() const { return error_; }
  void clear_error() { error_.reset(); }

 private:
  // Checks the index and the stored class; records an error and returns false when it fails.
  bool check(int index, int storage_class, bool null_ok) const;
  void record(DbError error) const;

  friend class Statement;
  sqlite3_stmt* stmt_;
  mutable std::optional<DbError> error_;
};

namespace detail {
struct StatementCache;
}  // namespace detail

// One prepared statement, finalized when dropped (or, made while the connection keeps its
// statements, handed back to it). Made by DbConnection::prepare; most callers use the query and
// execute calls instead.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the values to ?1, ?2 ...; their number must match the statement's parameters.
  [[nodiscard]] std::expected<void, DbError> bind(Params params);
  // true when a row is ready (read it through row()), false when the statement is done.
  [[nodiscard]] std::expected<bool, DbError> step();
  [[nodiscard]] Row& row() { return row_; }

 private:
  friend class DbConnection;
  friend class ReusedStatement;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt), row_(stmt) {}
  // Finalizes the statement, or gives it back to the cache it came from.
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  Row row_{nullptr};
  detail::StatementCache* cache_ = nullptr;
  std::vector<sqlite3_stmt*>* idle_ = nullptr;  // where in the cache it goes back to
};

// Binds the values to ?1, ?2 ... of a prepared statement of `db`: the one binding road of every
// statement kind. Their number must match the statement's parameters.
[[nodiscard]] std::expected<void, DbError> bind_params(sqlite3* db, sqlite3_stmt* stmt,
                                                       Params params);

namespace detail {
template <typename T>
struct ExpectedValue {
  using type = T;
  static constexpr bool is_expected = false;
};
template <typename T>
struct ExpectedValue<std::expected<T, DbError>> {
  using type = T;
  static constexpr bool is_expected = true;
};
template <typename F>
using ReaderResult = std::remove_cvref_t<std::invoke_result_t<F&, const Row&>>;
template <typename F>
using RowType = typename ExpectedValue<ReaderResult<F>>::type;

// Runs the reader on the current row and folds column errors into the result.
template <typename F>
std::expected<RowType<F>, DbError> read_row(Row& row, F& read) {
  row.clear_error();
  std::expected<RowType<F>, DbError> result = read(static_cast<const Row&>(row));
  if (row.error()) return std::unexpected(*row.error());
  return result;
}
}  // namespace detail

// The one owned engine connection. Move-only; closed when dropped. Queries and writes are const
// members because they do not change the wrapper itself; the caller serialises all use.
class DbConnection {
 public:
  // Opens `path` (UTF-8; no NUL bytes) with sqlite3_open_v2 and `flags` (SQLITE_OPEN_* bits).
  // Adds the store's own SQL functions (line_gid_digest, with which
  // new lines' household ids are made)
  // and sets nothing else: keying, pragmas and migrations belong to the caller.
  [[nodiscard]] static std::expected<DbConnection, DbError> open(std::string_view path, int flags);
  // A private, unkeyed in-memory database (nothing else set).
  [[nodiscard]] static std::expected<DbConnection, DbError> open_in_memory();

  DbConnection() = default;
  // Takes ownership of an open handle.
  explicit DbConnection(sqlite3* handle) : db_(handle) {}
  DbConnection(DbConnection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cache_(std::exchange(other.cache_, nullptr)) {}
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  [[nodiscard]] bool is_open() const { return db_ != nullptr; }
  // The raw handle, for pragmas and engine calls this layer does not wrap. Still owned here.
  [[nodiscard]] sqlite3* handle() const { return db_; }
  // Closes now (also done by the destructor).
  void close();
  // From now until it closes, the connection keeps the statements its calls prepare, as while a
  // KeptStatements lives: for a connection that serves a program's many small calls (a line
  // typed, a page read), so that each text is compiled once, not once a call. A line's INSERT
  // compiles every trigger on the ledger, which costs more than running them.
  void keep_statements();

  // Prepares exactly one statement and binds its parameters. While a KeptStatements of this
  // connection lives, a statement of the same text prepared before is taken again instead.
  [[nodiscard]] std::expected<Statement, DbError> prepare(std::string_view sql,
                                                          Params params = {}) const;
  // The same, binding nothing: for a statement whose values are bound at each run.
  [[nodiscard]] std::expected<Statement, DbError> prepare_unbound(std::string_view sql) const;

  // Runs one statement to its end and returns the number of rows it changed (rows it returns are
  // passed over).
  [[nodiscard]] std::expected<std::int64_t, DbError> execute(std::string_view sql,
                                                             Params params = {}) const;
  // Runs a text of several statements without parameters, stopping at the first failure.
  [[nodiscard]] std::expected<void, DbError> execute_batch(std::string_view sql) const;

  // The first row through `read`; DbError::no_row() when there is none.
  template <typename F>
  [[nodiscard]] std::expected<detail::RowType<F>, DbError> query_row(std::string_view sql,
                                                                     Params params,
                                                                     F&& read) const {
    auto stmt = prepare(sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(DbError::no_row());
    return detail::read_row(stmt->row(), read);
  }

  // The first row through `read`, or none when there is no row.
  template <typename F>
  [[nodiscard]] std::expected<std::optional<detail::RowType<F>>, DbError> query_optional(
      std::string_view sql, Params params, F&& read) const {
    auto row = query_row(sql, params, read);
    if (row) return std::optional<detail::RowType<F>>(std::move(*row));
    if (row.error().is_no_row()) return std::optional<detail::RowType<F>>();
    return std::unexpected(row.error());
  }

  // Every row through `read`, in the query's order; the first failing row ends the list with
  // its error.
  template <typename F>
  [[nodiscard]] std::expected<std::vector<detail::RowType<F>>, DbError> query_list(
      std::string_view sql, Params params, F&& read) const {
    auto stmt = prepare(sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<detail::RowType<F>> rows;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return rows;
      auto row = detail::read_row(stmt->row(), read);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
  }

  [[nodiscard]] std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  // True when no transaction is open.
  [[nodiscard]] bool is_autocommit() const;

  // The engine's current error as a DbError (its message and extended code).
  [[nodiscard]] DbError last_error() const;

 private:
  friend class KeptStatements;
  sqlite3* db_ = nullptr;
  // The statements kept while a KeptStatements lives.
  mutable detail::StatementCache* cache_ = nullptr;
};

// Shorter name for the same type.
using Connection = DbConnection;

// While one lives, the connection keeps every statement its calls prepare, and a call that
// prepares the same text again takes the kept one: a long write made of many small calls (a
// partner's batch of thousands of lines, each a few dozen short statements) then compiles each
// statement once instead of once a line. Every kept statement is reset and its values cleared
// when its call is done, so it holds no read open; all are finalized when the last of these
// scopes on the connection ends. They nest; the connection must outlive them and stay in place.
class KeptStatements {
 public:
  explicit KeptStatements(const DbConnection& db);
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  ~KeptStatements();

 private:
  const DbConnection& db_;
};

// An open transaction. Dropped without commit() it rolls back, so no early return leaves it open.
// The connection must outlive it.
//
// Another process (the window beside `vantry --mcp`, a script) may write the same file, so a
// transaction that may write begins with begin_write: it takes the write lock at once, waiting
// up to the busy timeout for another writer to finish. A deferred transaction that has read
// cannot wait: the engine refuses its first write at once with "database is locked" when another
// connection wrote in between or holds the lock.
class Transaction {
 public:
  // BEGIN DEFERRED: for transactions that only read.
  [[nodiscard]] static std::expected<Transaction, DbError> begin(const DbConnection& conn);
  // BEGIN IMMEDIATE: for every transaction that may write.
  [[nodiscard]] static std::expected<Transaction, DbError> begin_write(const DbConnection& conn);
  // BEGIN IMMEDIATE for a change made of steps that each keep themselves whole: while it is
  // open, their own transactions on this connection become savepoints inside it. Anywhere else
  // a nested begin stays an error.
  [[nodiscard]] static std::expected<Transaction, DbError> begin_joinable_write(
      const DbConnection& conn);

  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        active_(std::exchange(other.active_, false)),
        nested_(other.nested_),
        joined_(other.joined_),
        joinable_(std::exchange(other.joinable_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. When it fails and the engine still holds the transaction open, it is rolled back
  // when this object is dropped.
  [[nodiscard]] std::expected<void, DbError> commit();
  // ROLLBACK now.
  [[nodiscard]] std::expected<void, DbError> rollback();

  [[nodiscard]] const DbConnection& connection() const { return *conn_; }

 private:
  explicit Transaction(const DbConnection& conn, bool nested = false, bool joined = false)
      : conn_(&conn), active_(true), nested_(nested), joined_(joined) {}
  static std::expected<Transaction, DbError> begin_with(const DbConnection& conn,
                                                        std::string_view sql);

  const DbConnection* conn_;
  bool active_;
  // Begun inside an open transaction: a savepoint, so that one step that keeps itself whole
  // can also be part of a larger change that is kept or dropped as one.
  bool nested_ = false;
  // Begun inside an open transaction under StepsWithoutSavepoints: neither a savepoint nor a
  // commit of its own.
  bool joined_ = false;
  bool joinable_ = false;
};

// While it lives, the steps that join the connection's open joinable transaction write straight
// into it instead of each into a savepoint of its own. A savepoint keeps the first copy of every
// page written under it in memory until it ends (the engine keeps its temporary files in memory,
// so that nothing of the books is written out in the clear), so one step that rewrites a
// million-line ledger would hold a copy of the whole ledger. For steps whose failure fails the
// whole change: a step that stops part way cannot undo what it wrote, and the open
// transaction's commit then refuses, so the change is dropped whole.
class StepsWithoutSavepoints {
 public:
  explicit StepsWithoutSavepoints(const DbConnection& conn);
  StepsWithoutSavepoints(const StepsWithoutSavepoints&) = delete;
  StepsWithoutSavepoints& operator=(const StepsWithoutSavepoints&) = delete;
  ~StepsWithoutSavepoints();

 private:
  const DbConnection& conn_;
  bool outermost_;
};

// The time an edit is recorded at, in Unix milliseconds: the wall clock, or the time a test set
// (which the program's connections also give the notes of setting edits).
[[nodiscard]] std::int64_t edit_time_ms();
// For tests: the time every later edit is recorded at, for all connections of the process (a
// household of two computers in one test shares one clock); 0 gives the wall clock back.
void set_edit_time_for_tests(std::int64_t ms);

// While it lives, the connection folds its write-ahead log into the store only once the log holds
// kPages pages, rather than at every commit past the engine's usual thousand: a long write made
// of many transactions (a partner's pass over many change files, one commit each) then writes a
// page that several of them change into the store once, and syncs the store less often. The log
// stays bounded by that size and one transaction. When it ends, the log is folded in as far as
// other readers allow and the threshold the connection had comes back. Not nested.
class FewerCheckpoints {
 public:
  static constexpr int kPages = 16'384;
  explicit FewerCheckpoints(const DbConnection& conn);
  FewerCheckpoints(const FewerCheckpoints&) = delete;
  FewerCheckpoints& operator=(const FewerCheckpoints&) = delete;
  ~FewerCheckpoints();

 private:
  const DbConnection& conn_;
  std::optional<std::int64_t> before_;  // the threshold set before; none when it couldn't be read
};

}  // namespace fin_db
