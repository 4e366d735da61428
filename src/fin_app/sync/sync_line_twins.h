#pragma once

// A statement line is one line whichever version each computer that imported it runs. An
// earlier version gives a statement line "h:" and the digest of its key; this one puts the day
// ahead of the digest. Two computers, one on each version, that import one statement before
// either saw the other's lines make two lines of each of its lines, one under each id, and each
// computer then holds both. A computer of this version makes them one line again, under the id
// without the day: both versions know a line by it, and a computer of the earlier version, which
// only applies what it is sent, ends with one line too once it is told to delete the other id
// and given what of it was kept. Every computer of this version keeps the same one, so that they
// agree without a word between them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_db/synced.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_sync {
struct Clock;
}  // namespace fin_sync

namespace fin_app {
class App;
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::sync {

// The id a statement line has under an earlier version ("h:" and the digest), of an id of either
// form; none for an id of another form.
[[nodiscard]] std::optional<std::string> undated_line_gid(std::string_view gid);

// Whether a partner's delete of a line here is the partner making it one line with its twin:
// the line's id has its day, and its twin (the id without it) is here, or kept alive. The line
// then stays until the twins are made one (merge_line_twins), which keeps what it holds.
[[nodiscard]] std::expected<bool, std::string> deleted_for_its_twin(const fin_db::DbConnection& db,
                                                                    std::string_view gid);

// The line here that is the twin of a partner's line of `gid` not here, whose kept values are
// `values` (the day they hold finds the twin of an id without one); none when there is none.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> twin_line_here(
    const fin_db::DbConnection& db, std::string_view gid, const fin_db::FieldValues& values);

// Makes each line a partner's batch made here (`made`), and each line whose changes wait for a
// row (`waiting`), one line with its twin, where the twin is a line here: the line keeps the id
// without the day, and of its fields what either twin had edited (the later edit where both did,
// and a conflict noted); the partner gets what it doesn't hold of that under the id, and a delete
// of the other id. A line of `waiting` whose twin this computer deleted is deleted under its own
// id too. The ids that wait for a row no more go into `settled`. Runs inside the batch, with its
// writes not captured for sending.
[[nodiscard]] std::expected<void, std::string> merge_line_twins(
    App& app, std::string_view own_id, fin_sync::Clock& clock, std::uint64_t now,
    const std::vector<std::string>& made, const std::vector<std::string>& waiting,
    SyncApplyReport& report, std::vector<std::string>& settled);

// The same for every line of the store that has a twin here; how many were made one.
[[nodiscard]] std::expected<std::size_t, std::string> merge_every_line_twin(
    App& app, std::string_view own_id, fin_sync::Clock& clock, std::uint64_t now,
    SyncApplyReport& report);

// Notes that the whole store is to be looked over for twins once, at the next pass: a snapshot
// taken in may have made lines of the other id of lines here.
[[nodiscard]] std::expected<void, std::string> note_line_twins_due(const fin_db::DbConnection& db);

}  // namespace fin_app::sync
