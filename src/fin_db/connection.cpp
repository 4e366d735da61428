#include "fin_db/connection.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include <fmt/format.h>

#include "fin_core/fatal.h"
#include "fin_db/gids.h"

namespace fin_db {
namespace {

DbError engine_error(sqlite3* db) {
  if (db == nullptr) return DbError::sqlite("out of memory", SQLITE_NOMEM);
  return DbError::sqlite(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

std::string_view storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// line_gid_digest(text): the household id of a statement line from its account's id and key
// tail, as fin_db::line_gid_digest makes it; NULL for NULL. The trigger that gives a new line
// its id calls it, so every connection that can write a line has it.
void line_gid_digest_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  if (text == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string gid = line_gid_digest(
      std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
  sqlite3_result_text(context, gid.data(), static_cast<int>(gid.size()), SQLITE_TRANSIENT);
}

// line_gid(account_gid, key): the household id fin_db::line_gid gives a new line of the account
// and key; NULL when either is NULL or the key gives none. The trigger that gives a new line its
// id calls it.
void line_gid_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* account = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const auto* key = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
  if (account == nullptr || key == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const auto gid =
      line_gid(std::string_view(account, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))),
               std::string_view(key, static_cast<std::size_t>(sqlite3_value_bytes(args[1]))));
  if (!gid) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_text(context, gid->data(), static_cast<int>(gid->size()), SQLITE_TRANSIENT);
}

std::atomic<std::int64_t> set_edit_time{0};

// test_edit_ms(): the time a test set every edit to be recorded at, 0 when none was set. Only a
// trigger of the program's own connections calls it (fin_db::migrations::migrate).
void test_edit_ms_function(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int64(context, set_edit_time.load());
}

int add_store_functions(sqlite3* db) {
  constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  const int clock =
      sqlite3_create_function_v2(db, "test_edit_ms", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                 test_edit_ms_function, nullptr, nullptr, nullptr);
  if (clock != SQLITE_OK) return clock;
  const int digest =
      sqlite3_create_function_v2(db, "line_gid_digest", 1, kPure, nullptr, line_gid_digest_function,
                                 nullptr, nullptr, nullptr);
  if (digest != SQLITE_OK) return digest;
  return sqlite3_create_function_v2(db, "line_gid", 2, kPure, nullptr, line_gid_function, nullptr,
                                    nullptr, nullptr);
}

// Whether the rest of a statement text holds anything but blanks, semicolons and comments.
bool has_more_sql(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size()) {
    const char c = tail[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (tail.substr(i, 2) == "--") {
      const auto end = tail.find('\n', i);
      i = end == std::string_view::npos ? tail.size() : end + 1;
    } else if (tail.substr(i, 2) == "/*") {
      const auto end = tail.find("*/", i + 2);
      i = end == std::string_view::npos ? tail.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {

// What a connection keeps while a KeptStatements lives: the statements not in use, by their text.
struct StatementCache {
  // Texts made at run time (a list of ids, say) could each be kept apart; past this many, a new
  // text is prepared for its call only.
  static constexpr std::size_t kMaxTexts = 512;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle;
  int scopes = 0;
  // Kept until the connection closes (keep_statements), holding one of the scopes.
  bool for_life = false;
  std::size_t out = 0;  // handed to a call and not back yet
  // The connection stopped keeping statements while some were out: each is finalized when it
  // comes back, and the last one back deletes this.
  bool closed = false;

  void finalize_idle() {
    for (auto& [text, statements] : idle) {
      for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    }
    idle.clear();
  }

  // Takes the cache off its connection; it is deleted now or when its last statement is back.
  static void detach(StatementCache*& cache) {
    StatementCache* const taken = std::exchange(cache, nullptr);
    taken->finalize_idle();
    if (taken->out == 0) {
      delete taken;
    } else {
      taken->closed = true;
    }
  }
};

}  // namespace detail

void Value::fail_unsigned_overflow() {
  fin_core::fatal("unsigned value does not fit a signed 64-bit SQL integer");
}

// ---- Row ----

void Row::record(DbError error) const {
  if (!error_) error_ = std::move(error);
}

bool Row::check(int index, int storage_class, bool null_ok) const {
  if (error_) return false;
  const int count = sqlite3_column_count(stmt_);
  if (index < 0 || index >= count) {
    record(DbError::sqlite(fmt::format("Invalid column index: {}", index), SQLITE_RANGE));
    return false;
  }
  const int actual = sqlite3_column_type(stmt_, index);
  if (actual == storage_class) return true;
  if (actual == SQLITE_NULL && null_ok) return false;
  const char* name = sqlite3_column_name(stmt_, index);
  record(DbError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}",
                                     storage_class_name(actual), index, name ? name : ""),
                         SQLITE_MISMATCH));
  return false;
}

std::int64_t Row::int64(int index) const {
  if (!check(index, SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(stmt_, index);
}

std::optional<std::int64_t> Row::optional_int64(int index) const {
  if (!check(index, SQLITE_INTEGER, true)) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

bool Row::flag(int index) const {
  return int64(index) != 0;
}

double Row::real(int index) const {
  if (!check(index, SQLITE_FLOAT, false)) return 0.0;
  return sqlite3_column_double(stmt_, index);
}

std::string Row::text(int index) const {
  return std::string(text_view(index));
}

std::string_view Row::text_view(int index) const {
  if (!check(index, SQLITE_TEXT, false)) return {};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return data == nullptr ? std::string_view()
                         : std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::string> Row::optional_text(int index) const {
  if (!check(index, SQLITE_TEXT, true)) return std::nullopt;
  return text(index);
}

std::optional<std::string_view> Row::optional_text_view(int index) const {
  if (!check(index, SQLITE_TEXT, true)) return std::nullopt;
  return text_view(index);
}

fin_core::Day Row::day(int index) const {
  // Read in place: a day is read for every line a page or a pass lists.
  const std::string_view raw = text_view(index);
  if (error_) return {};
  if (auto parsed = fin_core::parse_day(raw)) return *parsed;
  const char* name = sqlite3_column_name(stmt_, index);
  record(DbError::sqlite(fmt::format("Conversion error from type Text at index: {}, name: {}, "
                                     "not a day: {}",
                                     index, name ? name : "", raw),
                         SQLITE_MISMATCH));
  return {};
}

Blob Row::blob(int index) const {
  if (!check(index, SQLITE_BLOB, false)) return {};
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  return Blob(data, data + size);
}

Value Row::value(int index) const {
  if (error_) return {};
  const int count = sqlite3_column_count(stmt_);
  if (index < 0 || index >= count) {
    record(DbError::sqlite(fmt::format("Invalid column index: {}", index), SQLITE_RANGE));
    return {};
  }
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Value(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT:
      return Value(text(index));
    case SQLITE_BLOB:
      return Value(blob(index));
    default:
      return {};
  }
}

int Row::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Row::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string(name) : std::string();
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      row_(stmt_),
      cache_(std::exchange(other.cache_, nullptr)),
      idle_(std::exchange(other.idle_, nullptr)) {
  other.row_.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    idle_ = std::exchange(other.idle_, nullptr);
    row_.stmt_ = stmt_;
    row_.error_.reset();
    other.row_.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  sqlite3_stmt* const stmt = std::exchange(stmt_, nullptr);
  detail::StatementCache* const cache = std::exchange(cache_, nullptr);
  std::vector<sqlite3_stmt*>* const idle = std::exchange(idle_, nullptr);
  if (cache == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  --cache->out;
  if (cache->closed) {
    sqlite3_finalize(stmt);
    if (cache->out == 0) delete cache;
    return;
  }
  // Kept with nothing of this call left in it: no read open, no copy of its values.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  idle->push_back(stmt);
}

std::expected<void, DbError> bind_params(sqlite3* db, sqlite3_stmt* stmt, Params params) {
  const auto values = params.values();
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != values.size()) {
    return std::unexpected(
        DbError::sqlite(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                    values.size(), expected),
                        SQLITE_RANGE));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const Value::Data& data = values[i].data();
    int rc = SQLITE_OK;
    if (const auto* v = std::get_if<std::int64_t>(&data)) {
      rc = sqlite3_bind_int64(stmt, n, *v);
    } else if (const auto* d = std::get_if<double>(&data)) {
      rc = sqlite3_bind_double(stmt, n, *d);
    } else if (const auto* s = std::get_if<std::string>(&data)) {
      rc = sqlite3_bind_text64(stmt, n, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&data)) {
      // A null pointer would bind NULL; an empty blob must stay a blob.
      static const std::uint8_t kEmpty = 0;
      rc = sqlite3_bind_blob64(stmt, n, b->empty() ? &kEmpty : b->data(), b->size(),
                               SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, n);
    }
    if (rc != SQLITE_OK) return std::unexpected(engine_error(db));
  }
  return {};
}

std::expected<void, DbError> Statement::bind(Params params) {
  return bind_params(db_, stmt_, params);
}

std::expected<bool, DbError> Statement::step() {
  row_.clear_error();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(engine_error(db_));
}

// ---- The engine's memory ----

namespace {

// What the engine frees can hold anything the books hold in the clear (a page copied while a
// setting beside the household key is written, a column's text): it is wiped before it goes, so
// that no freed block keeps it.
sqlite3_mem_methods engine_memory{};

void wiping_free(void* block) {
  if (block == nullptr) return;
  explicit_bzero(block, static_cast<std::size_t>(engine_memory.xSize(block)));
  engine_memory.xFree(block);
}

void* wiping_realloc(void* block, int size) {
  if (block == nullptr) return engine_memory.xMalloc(size);
  if (engine_memory.xRoundup(size) <= engine_memory.xSize(block)) return block;
  // Grown in a new block, so that the old one is wiped rather than left behind by realloc.
  void* grown = engine_memory.xMalloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, static_cast<std::size_t>(engine_memory.xSize(block)));
  wiping_free(block);
  return grown;
}

void wipe_what_the_engine_frees() {
  // Only before the engine starts (its first open), once for the process.
  static const bool installed = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &engine_memory) != SQLITE_OK) return false;
    sqlite3_mem_methods wiping = engine_memory;
    wiping.xFree = &wiping_free;
    wiping.xRealloc = &wiping_realloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &wiping) == SQLITE_OK;
  }();
  (void)installed;
}

}  // namespace

// ---- DbConnection ----

std::expected<DbConnection, DbError> DbConnection::open(std::string_view path, int flags) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(
        DbError::sqlite("path contains a NUL byte and cannot be opened", SQLITE_CANTOPEN));
  }
  const std::string zpath(path);
  wipe_what_the_engine_frees();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(zpath.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error = db ? engine_error(db) : DbError::sqlite(sqlite3_errstr(rc), rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (const int added = add_store_functions(db); added != SQLITE_OK) {
    DbError error = DbError::sqlite(sqlite3_errstr(added), added);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return DbConnection(db);
}

std::expected<DbConnection, DbError> DbConnection::open_in_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::int64_t edit_time_ms() {
  if (const std::int64_t set = set_edit_time.load(); set != 0) return set;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_edit_time_for_tests(std::int64_t ms) {
  set_edit_time.store(ms);
}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
  }
  return *this;
}

DbConnection::~DbConnection() {
  close();
}

void DbConnection::close() {
  // Every statement is finalized by its call (or kept ones when their scope ends), so nothing
  // keeps the handle alive; close_v2 still copes with a caller that left one behind.
  if (cache_ != nullptr) detail::StatementCache::detach(cache_);
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::expected<Statement, DbError> DbConnection::prepare(std::string_view sql, Params params) const {
  auto stmt = prepare_unbound(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(params); !bound) return std::unexpected(bound.error());
  return stmt;
}

std::expected<Statement, DbError> DbConnection::prepare_unbound(std::string_view sql) const {
  if (db_ == nullptr)
    return std::unexpected(DbError::sqlite("connection is closed", SQLITE_MISUSE));
  std::vector<sqlite3_stmt*>* idle = nullptr;
  if (cache_ != nullptr) {
    auto found = cache_->idle.find(sql);
    if (found != cache_->idle.end()) {
      idle = &found->second;
    } else if (cache_->idle.size() < detail::StatementCache::kMaxTexts) {
      idle = &cache_->idle.emplace(std::string(sql), std::vector<sqlite3_stmt*>{}).first->second;
    }
  }
  if (idle != nullptr && !idle->empty()) {
    // Checked to be one whole statement when it was first prepared.
    Statement stmt(db_, idle->back());
    idle->pop_back();
    stmt.cache_ = cache_;
    stmt.idle_ = idle;
    ++cache_->out;
    return stmt;
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = idle != nullptr ? sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail)
                                 : sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()),
                                                      &raw, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(engine_error(db_));
  }
  Statement stmt(db_, raw);
  if (raw == nullptr) {
    return std::unexpected(DbError::sqlite("no statement in the SQL text", SQLITE_MISUSE));
  }
  const std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (has_more_sql(sql.substr(used))) {
    return std::unexpected(
        DbError::sqlite("Multiple statements provided where one was expected", SQLITE_MISUSE));
  }
  if (idle != nullptr) {
    stmt.cache_ = cache_;
    stmt.idle_ = idle;
    ++cache_->out;
  }
  return stmt;
}

std::expected<std::int64_t, DbError> DbConnection::execute(std::string_view sql,
                                                           Params params) const {
  auto stmt = prepare(sql, params);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return sqlite3_changes64(db_);
}

std::expected<void, DbError> DbConnection::execute_batch(std::string_view sql) const {
  if (db_ == nullptr)
    return std::unexpected(DbError::sqlite("connection is closed", SQLITE_MISUSE));
  // Walk the text statement by statement so it need not be NUL-terminated.
  const char* cursor = sql.data();
  const char* const end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(engine_error(db_));
    }
    cursor = tail;
    if (raw == nullptr) continue;  // blanks or a comment
    // Run straight on the engine; rows they give are passed over.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, &sqlite3_finalize);
    int rc = sqlite3_step(raw);
    while (rc == SQLITE_ROW) rc = sqlite3_step(raw);
    if (rc != SQLITE_DONE) return std::unexpected(engine_error(db_));
  }
  return {};
}

std::int64_t DbConnection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t DbConnection::changes() const {
  return sqlite3_changes64(db_);
}

bool DbConnection::is_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

DbError DbConnection::last_error() const {
  return engine_error(db_);
}

void DbConnection::keep_statements() {
  if (db_ == nullptr) return;
  if (cache_ == nullptr) cache_ = new detail::StatementCache;
  if (!cache_->for_life) {
    cache_->for_life = true;
    ++cache_->scopes;
  }
}

// ---- KeptStatements ----

KeptStatements::KeptStatements(const DbConnection& db) : db_(db) {
  if (db_.cache_ == nullptr) db_.cache_ = new detail::StatementCache;
  ++db_.cache_->scopes;
}

KeptStatements::~KeptStatements() {
  // The connection may have been closed meanwhile, which finalized what it kept.
  if (db_.cache_ == nullptr || --db_.cache_->scopes > 0) return;
  detail::StatementCache::detach(db_.cache_);
}

// ---- Transaction ----

namespace {
// The connections whose open transaction lets steps join it (one thread holds each connection).
std::set<const DbConnection*>& joinable_connections() {
  static thread_local std::set<const DbConnection*> connections;
  return connections;
}

// The connections whose joining steps write without savepoints, and those where such a step
// stopped part way, whose open transaction must not be committed.
std::set<const DbConnection*>& unguarded_connections() {
  static thread_local std::set<const DbConnection*> connections;
  return connections;
}
std::set<const DbConnection*>& spoiled_connections() {
  static thread_local std::set<const DbConnection*> connections;
  return connections;
}
}  // namespace

StepsWithoutSavepoints::StepsWithoutSavepoints(const DbConnection& conn)
    : conn_(conn), outermost_(unguarded_connections().insert(&conn).second) {}

StepsWithoutSavepoints::~StepsWithoutSavepoints() {
  if (outermost_) unguarded_connections().erase(&conn_);
}

FewerCheckpoints::FewerCheckpoints(const DbConnection& conn) : conn_(conn) {
  auto before =
      conn_.query_row("PRAGMA wal_autocheckpoint", {}, [](const Row& r) { return r.int64(0); });
  if (!before || *before <= 0 || *before >= kPages) return;
  if (conn_.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", kPages))) before_ = *before;
}

FewerCheckpoints::~FewerCheckpoints() {
  if (!before_) return;
  // What the log holds is as safe there as in the store: a fold that can't be made now (another
  // reader, a lock) is made by a later commit.
  (void)conn_.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", *before_));
  if (conn_.is_autocommit()) (void)conn_.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

std::expected<Transaction, DbError> Transaction::begin_with(const DbConnection& conn,
                                                            std::string_view sql) {
  if (!conn.is_autocommit() && joinable_connections().contains(&conn)) {
    if (unguarded_connections().contains(&conn)) return Transaction(conn, true, true);
    if (auto begun = conn.execute_batch("SAVEPOINT nested"); !begun) {
      return std::unexpected(begun.error());
    }
    return Transaction(conn, true);
  }
  if (auto begun = conn.execute_batch(sql); !begun) return std::unexpected(begun.error());
  return Transaction(conn);
}

std::expected<Transaction, DbError> Transaction::begin_joinable_write(const DbConnection& conn) {
  auto tx = begin_with(conn, "BEGIN IMMEDIATE");
  if (tx && !tx->nested_) {
    joinable_connections().insert(&conn);
    tx->joinable_ = true;
  }
  return tx;
}

std::expected<Transaction, DbError> Transaction::begin(const DbConnection& conn) {
  return begin_with(conn, "BEGIN DEFERRED");
}

std::expected<Transaction, DbError> Transaction::begin_write(const DbConnection& conn) {
  return begin_with(conn, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (active_ && conn_ != nullptr) (void)rollback();
  if (joinable_ && conn_ != nullptr) {
    joinable_connections().erase(conn_);
    spoiled_connections().erase(conn_);
  }
}

std::expected<void, DbError> Transaction::commit() {
  if (!active_) return std::unexpected(DbError::sqlite("transaction is not open", SQLITE_MISUSE));
  if (joined_) {
    active_ = false;
    return {};
  }
  if (joinable_ && spoiled_connections().erase(conn_) > 0) {
    (void)rollback();
    return std::unexpected(DbError::sqlite(
        "a step of this change stopped part way; nothing of the change was kept", SQLITE_ABORT));
  }
  if (nested_) {
    auto released = conn_->execute_batch("RELEASE SAVEPOINT nested");
    active_ = !released;
    return released;
  }
  auto done = conn_->execute_batch("COMMIT");
  // A failed COMMIT (a busy lock, a deferred constraint) can leave the transaction open.
  active_ = !done && !conn_->is_autocommit();
  return done;
}

std::expected<void, DbError> Transaction::rollback() {
  if (!active_) return {};
  active_ = false;
  if (joined_) {
    // What the step wrote stays in the open transaction, which must not be kept now.
    spoiled_connections().insert(conn_);
    return {};
  }
  // The engine may already have rolled back by itself after an error.
  if (conn_->is_autocommit()) return {};
  if (nested_)
    return conn_->execute_batch("ROLLBACK TO SAVEPOINT nested; RELEASE SAVEPOINT nested");
  return conn_->execute_batch("ROLLBACK");
}

}  // namespace fin_db
