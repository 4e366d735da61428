#pragma once

// What the steps that follow a write (side rules, remembered splits, refunds, transfer pairing)
// have yet to go over. The triggers note every line whose change concerns a step, with the steps it
// concerns; a step reads its notes, goes over them with what its write changed, and then takes them
// out. Beside the lines, each step keeps what else it read the last time it ran: the closed months
// and its rules, as texts the App makes.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_db/error.h"
#include "fin_db/sides.h"

namespace fin_db {
class DbConnection;
}

namespace fin_db::follow_up {

// The bits of a note's steps.
enum class Step : std::uint8_t { SideRules = 1, SplitRules = 2, Refunds = 4, Transfers = 8 };

// The lines of one account, or of every account, between two days (both included) as stored.
struct DueSpan {
  std::optional<std::int64_t> account;  // none: every account
  std::string first;
  std::string last;
  std::int64_t id = 0;  // the note's, ascending as the notes are read
};

// The step's notes, and the last of them, which `clear_due` takes out up to.
struct Due {
  std::vector<DueSpan> spans;
  std::int64_t through = 0;
};

[[nodiscard]] std::expected<Due, DbError> due(const DbConnection& db, Step step);
// The same notes handed on one by one as they are read, none kept (a snapshot of a million lines
// leaves millions); `each` returns false to stop.
[[nodiscard]] std::expected<void, DbError> each_due_span(
    const DbConnection& db, Step step, const std::function<bool(const DueSpan&)>& each);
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

// One step's clear_due, kept to be done later together with others: `last` is the newest note
// when the step was done (last_note), so that a note made after it is none of its business.
struct Clearing {
  Step step = Step::SideRules;
  std::int64_t through = 0;
  std::int64_t last = 0;
  std::unordered_set<std::int64_t> written;
};

// Leaves the notes as the clearings' clear_due one after the other, each done when it was kept,
// would have left them, going over the notes once rather than once for each step: after a big
// statement every step's notes are the same million.
[[nodiscard]] std::expected<void, DbError> clear_due_together(
    const DbConnection& db, const std::vector<Clearing>& clearings);

// The newest note of any step (0: none), taken before a write whose own notes
// `take_out_of_own_notes` then takes steps out of.
[[nodiscard]] std::expected<std::int64_t, DbError> last_note(const DbConnection& db);

// Takes the steps `steps_of` gives for a line out of the notes of that line made after `after`
// (by the caller's own write, when it read `last_note` just before it): those steps go over
// nothing the write changed. The notes of other lines, and the earlier ones, stay.
[[nodiscard]] std::expected<void, DbError> take_out_of_own_notes(
    const DbConnection& db, std::int64_t after,
    const std::unordered_map<std::int64_t, std::uint8_t>& steps_of);

// Takes the steps `steps` (bits of Step) out of every note made after `after`, of a line or of
// an account's lines: what those steps would go over there is not this computer's to go over.
// The earlier notes stay.
[[nodiscard]] std::expected<void, DbError> take_steps_out_after(const DbConnection& db,
                                                                std::int64_t after,
                                                                std::uint8_t steps);

// A line as transfer pairing and the refund check read it.
struct PairingLine {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  std::int64_t cents = 0;
  std::string payee;
  bool unfiled = false;   // of no category, neither netted nor a refund: pairing may file it
  bool purchase = false;  // money out, not netted, not filed under "Transfer"
  bool refund = false;    // money in marked as a refund, not netted
  bool shared = true;     // not marked private, in an account shared in full (kSharedLine)
};

// The lines every computer of a household sees whole: not marked private (by whichever
// computer), in an account shared in full. Pairing and the refund check match such a line only
// with another such line, so that what both computers see gets the same marks on both, whatever
// the lines one of them sees masked or not at all. An SQL test of the line `t`.
inline constexpr std::string_view kSharedLine =
    "(t.private = 0 AND t.account_id NOT IN (SELECT id FROM account WHERE visibility <> "
    "'shared'))";

// Every line from `first` to `last` (both included), in store order (day, then id).
[[nodiscard]] std::expected<std::vector<PairingLine>, DbError> pairing_lines(const DbConnection& db,
                                                                             fin_core::Day first,
                                                                             fin_core::Day last);
// The unfiled lines from `first` to `last`, in store order, with their payees only in the
// accounts `payees_in` (else empty): pairing needs a payee only to tell a trade, and many lines
// are read for each one filed.
[[nodiscard]] std::expected<std::vector<PairingLine>, DbError> unfiled_lines(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    const std::vector<std::int64_t>& payees_in);
// The payees of the lines, by id.
[[nodiscard]] std::expected<std::vector<std::pair<std::int64_t, std::string>>, DbError> payees(
    const DbConnection& db, const std::vector<std::int64_t>& ids);
// The refund lines of one account, then its purchases, from `first` to `last`, in store order:
// what tells a step whose write takes purchases out of the refund check's reach whether that
// check must go over them again.
[[nodiscard]] std::expected<std::vector<PairingLine>, DbError> refund_lines(const DbConnection& db,
                                                                            std::int64_t account,
                                                                            fin_core::Day first,
                                                                            fin_core::Day last);
[[nodiscard]] std::expected<std::vector<PairingLine>, DbError> purchase_lines(
    const DbConnection& db, std::int64_t account, fin_core::Day first, fin_core::Day last);

// A line as the refund check weighs it, its texts valid only during the call it is handed to:
// a check over a million lines keeps each distinct text once, not one copy a line.
struct RefundCheckLine {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  fin_core::Day day;
  std::int64_t cents = 0;
  std::string_view payee;
  std::optional<std::string_view> category;  // its category's name
  bool netted = false;                       // netted exactly 1
  bool refund = false;                       // refund exactly 1
  std::optional<Side> side;                  // the line's own
  bool side_by = false;                      // its own side has a source (a rule or a refund)
  bool shared = true;                        // as PairingLine::shared
};
// The order lines are handed on in: store order (day, then id), or that of their rows (by id),
// for a caller that reads many and sorts them itself; a big ledger walked by day reads a page
// for each line when its rows were made in another order.
enum class LineOrder { Store, Rows };
// Hands on the lines from `first` to `last` (both included; of one account, or of all), in
// `order`, as they are read, as ledger::listed_txns reads them (a stored side or source that
// does not parse fails it); `each` returns false to stop.
[[nodiscard]] std::expected<void, DbError> each_refund_check_line(
    const DbConnection& db, fin_core::Day first, fin_core::Day last,
    std::optional<std::int64_t> account, const std::function<bool(const RefundCheckLine&)>& each,
    LineOrder order = LineOrder::Store);

// What the step read; none forgets it, so that the step's next run goes over the whole ledger.
[[nodiscard]] std::expected<void, DbError> set_seen(const DbConnection& db, Step step,
                                                    const std::optional<Seen>& seen);

}  // namespace fin_db::follow_up
