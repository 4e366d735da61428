#pragma once

// Deciding one partner change against the stamps kept here: whether it wins, is passed over or
// refused, and whether it clashes with a value another computer wrote here unseen by its writer.
// What wins is kept at once (see BatchKept); the rows are written after, from what is kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_batch.h"
#include "fin_json/value.h"

namespace fin_app {
class App;
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::take_in {

class BatchKept;
class LineMarks;
class RowsBefore;

// A partner's change of a line here that clashes with the value kept of the field (stamped
// `kept_at`), weighed once the line's mark is known: a snapshot decided a chunk at a time may
// bring a line's mark in a later chunk than its other fields.
struct Clash {
  std::string gid;
  std::string field;
  fin_json::Value value;
  Hlc at;
  fin_json::Value kept;
  Hlc kept_at;
  std::int64_t row = 0;
  std::uint64_t place = 0;  // the change's place in the snapshot
};

// Records the conflict of a partner's change (`value`, stamped `at`) with the value kept of the
// field where the row holds something else; whether it was recorded. A change the sharing rules
// keep off the row (a hidden field of a line private here) leaves the row's own value standing:
// that is what was kept. The partner handing back the placeholder it was given (its whole book
// sent again) clashes with nothing.
[[nodiscard]] std::expected<bool, std::string> record_clash(
    const App& app, const LineMarks& marks, const std::string& table, const std::string& gid,
    const std::string& field, const fin_json::Value& value, const Hlc& at,
    const fin_json::Value& kept, const Hlc& kept_at, std::optional<std::int64_t> row);

// Decides one change; a store failure is its text. A snapshot decided a chunk at a time gives
// what was kept of its rows before it (`before`, which notes each row the first time a change is
// written to it), and takes the clashes with a line's kept values (`clashes`) to weigh once every
// line's mark is known.
[[nodiscard]] std::expected<void, std::string> decide(
    const App& app, std::string_view own_id, const Op& op, int order, const BatchSource& source,
    BatchKept& batch, const LineMarks& marks, TouchedRows& touched, SyncApplyReport& report,
    RowsBefore* before = nullptr, std::vector<Clash>* clashes = nullptr);

}  // namespace fin_app::take_in
