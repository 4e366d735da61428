#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_core/money.h"
#include "fin_db/error.h"

namespace fin_db {

class DbConnection;

// Joint (the household as a whole) or one person of the household, held as the person's id
// text. Person ids are compared byte for byte, case included.
class Owner {
 public:
  [[nodiscard]] static Owner joint() { return Owner(std::string()); }
  // The id must be a valid person id (see parse); callers with outside text use parse.
  [[nodiscard]] static Owner person(std::string id) { return Owner(std::move(id)); }

  // Trimmed; "joint" in any ASCII case is Joint; 1 to 64 bytes of ASCII letters, digits, "-"
  // and "_" are a person (case kept). Otherwise Invalid "unknown owner {}" with the text as it
  // came in, untrimmed.
  [[nodiscard]] static std::expected<Owner, DbError> parse(std::string_view text);

  [[nodiscard]] bool is_joint() const { return id_.empty(); }
  // The person's id; empty for Joint.
  [[nodiscard]] const std::string& person_id() const { return id_; }
  // "joint" or the person's id.
  [[nodiscard]] std::string_view text() const;

  bool operator==(const Owner&) const = default;

 private:
  explicit Owner(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

}  // namespace fin_db

namespace fin_db::owners {

using fin_db::Owner;

// How owners are stored differs by table. An account holds NULL for Joint (it always has an
// owner); a line or split part holds "joint" for Joint and NULL for "none of its own".
[[nodiscard]] std::optional<std::string> account_owner_text(const Owner& owner);
[[nodiscard]] std::optional<std::string> own_owner_text(const std::optional<Owner>& owner);
[[nodiscard]] std::expected<Owner, DbError> read_account_owner(
    const std::optional<std::string>& stored);
[[nodiscard]] std::expected<std::optional<Owner>, DbError> read_own_owner(
    const std::optional<std::string>& stored);

// One entry per account; NULL reads as Joint.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, Owner>, DbError> account_owners(
    const DbConnection& db);
// Lines with an owner of their own.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, Owner>, DbError> txn_owners(
    const DbConnection& db);
// Line id to one element per split part in split order; only lines with at least one owned
// part. An absent element follows the line, else the account.
[[nodiscard]] std::expected<std::unordered_map<std::int64_t, std::vector<std::optional<Owner>>>,
                            DbError>
split_owners(const DbConnection& db);

// No owner: the line follows its account again. NotFound "transaction {}".
[[nodiscard]] std::expected<void, DbError> set_txn_owner(const DbConnection& db,
                                                         std::int64_t txn_id,
                                                         const std::optional<Owner>& owner);
// NotFound "account {}".
[[nodiscard]] std::expected<void, DbError> set_account_owner(const DbConnection& db,
                                                             std::int64_t account_id,
                                                             const Owner& owner);
// Element i for the i-th split part in split order, all or nothing. Invalid
// "transaction {} has {} split parts, not {}" when the counts differ.
[[nodiscard]] std::expected<void, DbError> set_split_owners(
    const DbConnection& db, std::int64_t txn_id, const std::vector<std::optional<Owner>>& owners);

// One split part with its side and owner as stored (the household-sync field value of a line's
// splits is made from these).
struct StoredSplitPart {
  std::string category;
  fin_core::Cents cents = 0;
  std::optional<std::string> side;
  std::optional<std::string> owner;

  bool operator==(const StoredSplitPart&) const = default;
};
// The parts of one line in split order.
[[nodiscard]] std::expected<std::vector<StoredSplitPart>, DbError> stored_split_parts(
    const DbConnection& db, std::int64_t txn_id);

}  // namespace fin_db::owners
