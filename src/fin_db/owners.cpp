/*
 * Turns owners into and out of their text and column forms, and reads and writes the owner columns
 * of accounts, transactions and split parts. The map readers and the row setters go through the
 * same four conversion functions or Owner::parse, so the differing meaning of NULL is settled
 * there and not in each query. Split parts have no key of their own towards the caller: they are
 * matched by position, which holds because each split query here orders by the split id.
 */
#include "fin_db/owners.h"

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/try.h"

namespace fin_db {
namespace {

constexpr std::string_view kJoint = "joint";
constexpr std::size_t kMaxPersonIdBytes = 64;

// Tests plain ASCII ranges, so the result doesn't depend on the locale and each byte of a
// multi-byte UTF-8 character is refused.
bool is_person_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::expected<Owner, DbError> Owner::parse(std::string_view text) {
  const std::string_view trimmed = fin_core::text::trim(text);
  // The length is compared first, so a text of another length is never lowercased. " Joint " trims
  // to 5 bytes and is Joint; a person with the id "joint" can't come out of parse.
  if (trimmed.size() == kJoint.size() && fin_core::text::ascii_lowercase(trimmed) == kJoint) {
    return joint();
  }
  // An empty text has to fail here: an empty id is how Owner holds Joint, so person("") would
  // quietly become Joint. 64 bytes pass, 65 don't.
  bool valid = !trimmed.empty() && trimmed.size() <= kMaxPersonIdBytes;
  for (const char c : trimmed) valid = valid && is_person_id_char(c);
  if (valid) return person(std::string(trimmed));
  return std::unexpected(DbError::invalid(fmt::format("unknown owner {}", text)));
}

// For a person the view points into this Owner's own id and must not outlive it; callers that keep
// the text copy it, as own_owner_text does.
std::string_view Owner::text() const {
  return is_joint() ? kJoint : std::string_view(id_);
}

}  // namespace fin_db

namespace fin_db::owners {

std::optional<std::string> account_owner_text(const Owner& owner) {
  if (owner.is_joint()) return std::nullopt;
  return owner.person_id();
}

std::optional<std::string> own_owner_text(const std::optional<Owner>& owner) {
  if (!owner) return std::nullopt;
  return std::string(owner->text());
}

// Takes more than account_owner_text writes: a stored "joint" is also read as Joint, by way of
// parse.
std::expected<Owner, DbError> read_account_owner(const std::optional<std::string>& stored) {
  if (!stored) return Owner::joint();
  return Owner::parse(*stored);
}

// The two layers mean different things: an error is a stored text that names no owner, while a
// successful empty optional is a row that has no owner of its own.
std::expected<std::optional<Owner>, DbError> read_own_owner(
    const std::optional<std::string>& stored) {
  if (!stored) return std::optional<Owner>();
  auto owner = Owner::parse(*stored);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return std::optional<Owner>(std::move(*owner));
}

namespace {

// Runs an update meant for one row and takes a count of zero as proof that the row isn't there.
// The id here only fills the message, so it must be the same one the caller bound in params.
std::expected<void, DbError> update_one(const DbConnection& db, std::string_view sql, Params params,
                                        std::string_view what, std::int64_t id) {
  FIN_ASSIGN_OR_RETURN(const std::int64_t changed, db.execute(sql, params));
  if (changed == 0) return std::unexpected(DbError::not_found(fmt::format("{} {}", what, id)));
  return {};
}

}  // namespace

std::expected<std::unordered_map<std::int64_t, Owner>, DbError> account_owners(
    const DbConnection& db) {
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT id, owner FROM account", {},
                    [](const Row& r) -> std::expected<std::pair<std::int64_t, Owner>, DbError> {
                      const std::int64_t id = r.int64(0);
                      FIN_ASSIGN_OR_RETURN(Owner owner, read_account_owner(r.optional_text(1)));
                      return std::pair(id, std::move(owner));
                    }));
  return std::unordered_map<std::int64_t, Owner>(std::make_move_iterator(rows.begin()),
                                                 std::make_move_iterator(rows.end()));
}

std::expected<std::unordered_map<std::int64_t, Owner>, DbError> txn_owners(const DbConnection& db) {
  // The NULL rows are filtered out in the query, which is why the column can be read as plain text
  // and parsed without an empty case.
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT id, owner FROM txn WHERE owner IS NOT NULL", {},
                    [](const Row& r) -> std::expected<std::pair<std::int64_t, Owner>, DbError> {
                      const std::int64_t id = r.int64(0);
                      FIN_ASSIGN_OR_RETURN(Owner owner, Owner::parse(r.text(1)));
                      return std::pair(id, std::move(owner));
                    }));
  return std::unordered_map<std::int64_t, Owner>(std::make_move_iterator(rows.begin()),
                                                 std::make_move_iterator(rows.end()));
}

std::expected<std::unordered_map<std::int64_t, std::vector<std::optional<Owner>>>, DbError>
split_owners(const DbConnection& db) {
  using Entry = std::pair<std::int64_t, std::optional<Owner>>;
  // The subquery picks whole lines, not owned parts, so parts without an owner come along and keep
  // their places. Owners NULL and "ann" on one line give two elements, the first empty; a line
  // with only NULL owners has no entry.
  FIN_ASSIGN_OR_RETURN(
      auto rows,
      db.query_list("SELECT txn_id, owner FROM split WHERE txn_id IN (SELECT txn_id FROM split "
                    "WHERE owner IS NOT NULL) ORDER BY id",
                    {}, [](const Row& r) -> std::expected<Entry, DbError> {
                      const std::int64_t txn_id = r.int64(0);
                      FIN_ASSIGN_OR_RETURN(std::optional<Owner> owner,
                                           read_own_owner(r.optional_text(1)));
                      return Entry(txn_id, std::move(owner));
                    }));
  std::unordered_map<std::int64_t, std::vector<std::optional<Owner>>> out;
  // Rows of different lines may be interleaved, but they arrive by split id, so appending keeps
  // the parts of each line in split order.
  for (auto& [txn_id, owner] : rows) out[txn_id].push_back(std::move(owner));
  return out;
}

std::expected<void, DbError> set_txn_owner(const DbConnection& db, std::int64_t txn_id,
                                           const std::optional<Owner>& owner) {
  return update_one(db, "UPDATE txn SET owner=?1 WHERE id=?2", {own_owner_text(owner), txn_id},
                    "transaction", txn_id);
}

std::expected<void, DbError> set_account_owner(const DbConnection& db, std::int64_t account_id,
                                               const Owner& owner) {
  return update_one(db, "UPDATE account SET owner=?1 WHERE id=?2",
                    {account_owner_text(owner), account_id}, "account", account_id);
}

std::expected<void, DbError> set_split_owners(const DbConnection& db, std::int64_t txn_id,
                                              const std::vector<std::optional<Owner>>& owners) {
  // Begun before the ids are read, so that the parts counted below are the ones updated. Each
  // return ahead of the commit leaves the change uncommitted.
  FIN_ASSIGN_OR_RETURN(auto tx, Transaction::begin_write(db));
  FIN_ASSIGN_OR_RETURN(const std::vector<std::int64_t> split_ids,
                       db.query_list("SELECT id FROM split WHERE txn_id=?1 ORDER BY id", {txn_id},
                                     [](const Row& r) { return r.int64(0); }));
  // Checked before the first update, since owners are matched by position alone: 3 parts with 2
  // owners is refused whole. An id with no parts passes with an empty list and changes nothing.
  if (split_ids.size() != owners.size()) {
    return std::unexpected(DbError::invalid(fmt::format("transaction {} has {} split parts, not {}",
                                                        txn_id, split_ids.size(), owners.size())));
  }
  for (std::size_t i = 0; i < split_ids.size(); ++i) {
    FIN_TRY(db.execute("UPDATE split SET owner=?1 WHERE id=?2",
                       {own_owner_text(owners[i]), split_ids[i]}));
  }
  return tx.commit();
}

// Gives side and owner as the raw column texts, without parsing, so "joint" and NULL stay
// distinct. A line without parts gives an empty list.
std::expected<std::vector<StoredSplitPart>, DbError> stored_split_parts(const DbConnection& db,
                                                                        std::int64_t txn_id) {
  return db.query_list(
      "SELECT c.name, s.cents, s.side, s.owner FROM split s JOIN category c ON c.id = "
      "s.category_id WHERE s.txn_id = ?1 ORDER BY s.id",
      {txn_id}, [](const Row& r) {
        return StoredSplitPart{r.text(0), r.int64(1), r.optional_text(2), r.optional_text(3)};
      });
}

}  // namespace fin_db::owners
