#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/error.h"

// A purchase typed by hand before its statement or bank line arrives is taken over by that line
// rather than doubled: the hand-entered line keeps its id, category, note, splits and household
// id, and takes the arriving line's day, payee and key.
namespace fin_db {
class DbConnection;
}

namespace fin_db::manual {

// The hand-entered line of the account with this amount nearest to the day (at most 5 days
// away; on equal distance the lowest id). The payee is not compared.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> find_manual_match(
    DbConnection& db, std::int64_t account_id, fin_core::Cents cents, fin_core::Day day);

// Rewrites the hand-entered line from the arriving line. Its memo is kept unless empty. After
// this the line is no longer a hand-entered line.
[[nodiscard]] std::expected<void, DbError> absorb_manual(DbConnection& db, std::int64_t txn_id,
                                                         fin_core::Day day, std::string_view payee,
                                                         std::string_view memo,
                                                         std::string_view dedupe_key);

// The statement absorb_manual runs (?1 the line, ?2 the day, ?3 to ?6 its period keys, ?7 the
// payee, ?8 the memo, ?9 the key); a batch import runs it through a statement of its own.
inline constexpr std::string_view kAbsorbManual =
    "UPDATE txn SET day = ?2, week_key = ?3, month_key = ?4, quarter_key = ?5, year_key = ?6,\n"
    "            payee = ?7, memo = CASE WHEN memo = '' THEN ?8 ELSE memo END, dedupe_key = ?9\n"
    "         WHERE id = ?1";

// The hand-entered lines near a whole batch, read in one query and then matched in memory: for
// every line of the batch the same answer find_manual_match gives, without a query per line.
// Lines taken over are dropped with remove(), as they stop being hand-entered lines.
class ManualCandidates {
 public:
  // Every hand-entered line whose day lies from 5 days before `first` to 5 days after `last`.
  [[nodiscard]] static std::expected<ManualCandidates, DbError> read(const DbConnection& db,
                                                                     fin_core::Day first,
                                                                     fin_core::Day last);

  // What find_manual_match answers for these values, among the lines read and not removed.
  // The day must lie within the days given to read().
  [[nodiscard]] std::optional<std::int64_t> nearest(std::int64_t account_id, fin_core::Cents cents,
                                                    fin_core::Day day) const;
  void remove(std::int64_t txn_id);

 private:
  struct Typed {
    std::int64_t id = 0;
    std::string day;               // as stored; the window is compared as text, as the query does
    std::optional<double> julian;  // julianday(day); none when the engine cannot read it
    bool removed = false;
  };
  struct GroupKey {
    std::int64_t account_id = 0;
    fin_core::Cents cents = 0;
    bool operator==(const GroupKey&) const = default;
  };
  struct GroupHash {
    std::size_t operator()(const GroupKey& k) const;
  };

  std::vector<Typed> lines_;
  // Indexes into lines_ of one account and amount, ordered by stored day text.
  std::unordered_map<GroupKey, std::vector<std::size_t>, GroupHash> groups_;
  std::unordered_map<std::int64_t, std::size_t> by_id_;
};

}  // namespace fin_db::manual
