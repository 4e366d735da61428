#pragma once

// A partner's changes to lines and opening amounts weighed against the balances here, change by
// change as a batch is decided: a line's amount or account, or an account's opening amount, that
// would take an account's balance past what a balance holds is refused alone, as a statement
// line or an amount typed by hand would be (see balance_room.h); so is a line's amount that is no
// 64-bit integer, which no line here can hold. An account not in the books here yet (one the
// batch makes) is weighed from what was kept of it: its opening amount and the lines waiting for
// it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_db/balance_room.h"
#include "fin_db/error.h"
#include "fin_db/sync_apply.h"
#include "fin_json/value.h"

namespace fin_db::sync_apply {

class PartnerAmounts {
 public:
  explicit PartnerAmounts(const DbConnection& db) : db_(db), room_(db) {}

  // Why the change of a line's field can't land here; none when it can, and it is then counted
  // as landed. Only "cents" and "account" are weighed. `kept` is what is kept of the line as the
  // batch has decided it so far: a line not made yet takes its account and amount from there
  // until the batch changes them.
  [[nodiscard]] std::expected<std::optional<std::string>, DbError> refusal(
      std::string_view gid, std::string_view field, const fin_json::Value& value,
      const KeptRow& kept);
  // The same for the change of an account's field; only "opening_cents" is weighed.
  [[nodiscard]] std::expected<std::optional<std::string>, DbError> account_refusal(
      std::string_view gid, std::string_view field, const fin_json::Value& value);

  // A line's amount as the batch leaves it so far (its row's, or what is kept of it, with the
  // batch's changes taken): what its split parts must add up to. None for a line of no known
  // amount.
  [[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> line_cents(std::string_view gid,
                                                                               const KeptRow& kept);

  // Reads the lines here of the gids at once, for the changes about to be weighed: a line
  // here is weighed from its row, and a snapshot names a million lines, each a query of its
  // own when it is first weighed. What the batch weighed of a line before stays as it is.
  [[nodiscard]] std::expected<void, DbError> read_lines(const std::vector<std::string>& gids);

 private:
  // A line as the batch leaves it so far; it counts in its account's balance once both are known.
  struct Line {
    std::optional<std::int64_t> account;
    std::optional<std::int64_t> cents;
  };
  // A statement line's id ("h:", maybe "YYYY-MM-DD:", and 32 lower-case hexadecimal digits)
  // as its day and 16 bytes: a snapshot weighs every line of the books, and a million ids kept
  // as texts in a tree take well over 100 MB.
  struct PackedGid {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t day = 0;  // its digits, when dated
    bool dated = false;
    bool operator==(const PackedGid&) const = default;
  };
  struct PackedGidHash {
    std::size_t operator()(const PackedGid& gid) const noexcept {
      return static_cast<std::size_t>(gid.high ^ (gid.low * 0x9E3779B97F4A7C15ULL) ^
                                      (static_cast<std::uint64_t>(gid.day) << 1) ^
                                      static_cast<std::uint64_t>(gid.dated));
    }
  };
  static std::optional<PackedGid> packed(std::string_view gid);

  std::expected<Line*, DbError> line(std::string_view gid, const KeptRow& kept);
  // The account a gid names, as the balances are kept: its row here, or (below zero) one of
  // those not in the books yet; none for a value that names no account.
  std::expected<std::optional<std::int64_t>, DbError> account_of(const fin_json::Value& value);
  std::expected<std::int64_t, DbError> account_of_gid(std::string_view gid);
  static bool made_here(std::int64_t account) { return account > 0; }

  const DbConnection& db_;
  ledger::BalanceRoom room_;
  // The accounts not in the books here yet, by gid, and the opening amount of each account
  // weighed so far as the batch leaves it.
  std::map<std::string, std::int64_t, std::less<>> not_here_;
  std::unordered_map<std::int64_t, std::int64_t> openings_;
  std::unordered_map<PackedGid, Line, PackedGidHash> packed_lines_;
  std::map<std::string, Line, std::less<>> other_lines_;  // ids of any other form
  // What the last read_lines found of the gids it named: the line here, or none.
  std::unordered_map<PackedGid, std::optional<Line>, PackedGidHash> read_;
};

}  // namespace fin_db::sync_apply
