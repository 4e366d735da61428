/*
 * Pairs an arriving bank or statement line with a transaction typed by hand for the same account
 * and amount, at most 5 days away, and rewrites that transaction from it. The match comes either
 * from one query per line or, for a batch, from one read that is then searched in memory, and both
 * ways must rank candidates alike. A dedupe_key starting with 'manual|' marks a candidate, so
 * taking a line over with another kind of key ends its eligibility in the database, while the
 * in-memory set has to be told through remove().
 */
#include "fin_db/manual.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <tuple>

#include "fin_db/connection.h"
#include "fin_db/ledger.h"

namespace fin_db::manual {
namespace {

using fin_core::format_day;

// julianday() of a valid day, computed the way the engine computes it (whole milliseconds,
// then divided), so distances compare exactly as in the per-line query.
double julian_day(fin_core::Day day) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  constexpr std::int64_t kEpochMs = 210'866'760'000'000;  // 1970-01-01 00:00 as a julian day
  const std::int64_t days = std::chrono::sys_days(day).time_since_epoch().count();
  // Day 0 gives 2440587.5 and day 1 gives 2440588.5. The sum is done in integers, so the division
  // is the only step that can round.
  return static_cast<double>(days * kMsPerDay + kEpochMs) / static_cast<double>(kMsPerDay);
}

}  // namespace

std::expected<std::optional<std::int64_t>, DbError> find_manual_match(DbConnection& db,
                                                                      std::int64_t account_id,
                                                                      fin_core::Cents cents,
                                                                      fin_core::Day day) {
  // For 2026-03-10 the window runs from 03-05 to 03-15, both ends included. Candidates on 03-08
  // and 03-12 are both 2 days away, so the lower id wins.
  return db.query_optional(
      "SELECT id FROM txn\n"
      "             WHERE account_id = ?1 AND cents = ?2 AND dedupe_key LIKE 'manual|%'\n"
      "               AND day BETWEEN ?3 AND ?4\n"
      "             ORDER BY abs(julianday(day) - julianday(?5)), id LIMIT 1",
      {account_id, cents, format_day(fin_core::add_days(day, -5)),
       format_day(fin_core::add_days(day, 5)), format_day(day)},
      [](const Row& r) { return r.int64(0); });
}

std::expected<void, DbError> absorb_manual(DbConnection& db, std::int64_t txn_id, fin_core::Day day,
                                           std::string_view payee, std::string_view memo,
                                           std::string_view dedupe_key) {
  // The period keys are stored columns, so they must move with the day or the line would still be
  // found under its old week, month, quarter or year.
  const PeriodKeys keys = period_keys(day);
  auto changed = db.execute(kAbsorbManual, {txn_id, format_day(day), keys.week, keys.month,
                                            keys.quarter, keys.year, payee, memo, dedupe_key});
  if (!changed) return std::unexpected(changed.error());
  // A caller that skips the arriving line because it was absorbed must not lose it to a line
  // that is gone.
  if (*changed == 0)
    return std::unexpected(DbError::not_found(fmt::format("transaction {}", txn_id)));
  return {};
}

// Hashes the same two fields that operator== compares, so equal keys share a bucket. The shifts
// make the order of the two values count.
std::size_t ManualCandidates::GroupHash::operator()(const GroupKey& k) const {
  const std::size_t a = std::hash<std::int64_t>{}(k.account_id);
  return a ^ (std::hash<std::int64_t>{}(k.cents) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::expected<ManualCandidates, DbError> ManualCandidates::read(const DbConnection& db,
                                                                fin_core::Day first,
                                                                fin_core::Day last) {
  struct Read {
    Typed line;
    std::optional<GroupKey> group;
  };
  // The range is widened by the match window on both sides: a batch from 2026-03-01 to 03-31 reads
  // 02-24 to 04-05, so lines at either edge see all their candidates.
  auto rows = db.query_list(
      "SELECT id, account_id, day, cents, julianday(day) FROM txn\n"
      "             WHERE dedupe_key LIKE 'manual|%' AND day BETWEEN ?1 AND ?2",
      {format_day(fin_core::add_days(first, -5)), format_day(fin_core::add_days(last, 5))},
      [](const Row& r) {
        // An account or amount not held as an integer never equals the integers the per-line
        // query binds, so such a line is never a match.
        const Value account = r.value(1);
        const Value cents = r.value(3);
        const Value julian = r.value(4);
        Read read{Typed{r.int64(0), r.text(2), std::nullopt, false}, std::nullopt};
        if (const double* jd = julian.if_real()) read.line.julian = *jd;
        if (account.if_int64() && cents.if_int64()) {
          read.group = GroupKey{*account.if_int64(), *cents.if_int64()};
        }
        return read;
      });
  if (!rows) return std::unexpected(rows.error());
  ManualCandidates out;
  out.lines_.reserve(rows->size());
  for (Read& row : *rows) {
    if (!row.group) continue;
    // The size before push_back is the index this line is about to get, so both maps must be
    // filled before the line is appended.
    out.by_id_.emplace(row.line.id, out.lines_.size());
    out.groups_[*row.group].push_back(out.lines_.size());
    out.lines_.push_back(std::move(row.line));
  }
  for (auto& [key, group] : out.groups_) {
    // nearest() does a binary search on this order. Lines of one day may stand in any order, as
    // their ids settle ties there.
    std::sort(group.begin(), group.end(),
              [&](std::size_t a, std::size_t b) { return out.lines_[a].day < out.lines_[b].day; });
  }
  return out;
}

std::optional<std::int64_t> ManualCandidates::nearest(std::int64_t account_id,
                                                      fin_core::Cents cents,
                                                      fin_core::Day day) const {
  const auto group = groups_.find(GroupKey{account_id, cents});
  if (group == groups_.end()) return std::nullopt;
  const std::string from = format_day(fin_core::add_days(day, -5));
  const std::string to = format_day(fin_core::add_days(day, 5));
  const double target = julian_day(day);
  const std::vector<std::size_t>& members = group->second;
  auto it =
      std::lower_bound(members.begin(), members.end(), from,
                       [&](std::size_t i, const std::string& d) { return lines_[i].day < d; });
  // The query orders by distance with an unreadable day first (NULL sorts first), then by id.
  std::optional<std::tuple<bool, double, std::int64_t>> best;
  // The group is sorted by day text, so the first day past the window ends the scan.
  for (; it != members.end() && lines_[*it].day <= to; ++it) {
    const Typed& line = lines_[*it];
    if (line.removed) continue;
    // Tuples compare from the left and false sorts before true. With a target of 03-10, id 9 on
    // 03-11 ranks (true, 1.0, 9) and beats id 4 on 03-08 at (true, 2.0, 4).
    const std::tuple<bool, double, std::int64_t> rank{
        line.julian.has_value(), line.julian ? std::fabs(*line.julian - target) : 0.0, line.id};
    if (!best || rank < *best) best = rank;
  }
  if (!best) return std::nullopt;
  return std::get<2>(*best);
}

// Only marks the line, since erasing it would shift the indexes held in both maps. An id that was
// not read is ignored.
void ManualCandidates::remove(std::int64_t txn_id) {
  if (const auto found = by_id_.find(txn_id); found != by_id_.end()) {
    lines_[found->second].removed = true;
  }
}

}  // namespace fin_db::manual
