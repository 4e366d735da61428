#pragma once

// What the steps that follow a write (side rules, remembered splits, refunds) have yet to go
// over. The triggers note every line whose change concerns a step, with the steps it concerns;
// a step reads its notes, goes over them with what its write changed, and then takes them out.
// Beside the lines, each step keeps what else it read the last time it ran: the closed months and
// its rules, as texts the App makes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fin_db/error.h"

namespace fin_db {
class DbConnection;
}

namespace fin_db::follow_up {

// The bits of a note's steps.
enum class Step : std::uint8_t { SideRules = 1, SplitRules = 2, Refunds = 4 };

// The lines of one account, or of every account, between two days (both included) as stored.
struct DueSpan {
  std::optional<std::int64_t> account;  // none: every account
  std::string first;
  std::string last;
};

// The step's notes, and the last of them, which `clear_due` takes out up to.
struct Due {
  std::vector<DueSpan> spans;
  std::int64_t through = 0;
};

[[nodiscard]] std::expected<Due, DbError> due(const DbConnection& db, Step step);
// Only the last of the step's notes (0: none), for a step that goes over the whole ledger.
[[nodiscard]] std::expected<std::int64_t, DbError> due_through(const DbConnection& db, Step step);

// What a step read besides the lines when it last ran.
struct Seen {
  std::string closed_months;
  std::string rules;
  bool operator==(const Seen&) const = default;
};

// None when the step has not run on this file yet.
[[nodiscard]] std::expected<std::optional<Seen>, DbError> seen(const DbConnection& db, Step step);

// The step went over its notes up to `through`, and wrote the lines `written` since: a later
// note stays unless it is of one of those lines (the step's own write, which it needs not go
// over again; other steps still do).
[[nodiscard]] std::expected<void, DbError> clear_due(
    const DbConnection& db, Step step, std::int64_t through,
    const std::unordered_set<std::int64_t>& written);

// What the step read; none forgets it, so that the step's next run goes over the whole ledger.
[[nodiscard]] std::expected<void, DbError> set_seen(const DbConnection& db, Step step,
                                                    const std::optional<Seen>& seen);

}  // namespace fin_db::follow_up
