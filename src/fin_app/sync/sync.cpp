// One household-sync pass: this computer's changes go out as its next sealed change file, the
// partners' files come in, and own files every partner has read are pruned behind a snapshot.

#include "fin_app/sync/sync.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_json.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_log/log.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

using fin_sync::Hlc;
using fin_sync::Op;

// An unsigned decimal setting; none when absent, empty or anything else.
std::optional<std::uint64_t> parse_u64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string io_text(const fin_sync::folder::IoError& error) {
  return error.message;
}

// Whether a pending change can change what of the shared settings stays on this computer: a row
// that went, any change of an account (its sharing among them), a line's mark, account or the
// texts it is known by, a receipt's line.
bool moves_sharing(const std::vector<fin_db::outbox::OutboxChange>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const fin_db::outbox::OutboxChange& change) {
    if (change.deleted || change.table == "account") return true;
    if (change.table == "txn") {
      return std::any_of(change.values.begin(), change.values.end(), [](const auto& field) {
        return field.first == "private" || field.first == "account" || field.first == "payee" ||
               field.first == "merchant";
      });
    }
    return change.table == "document" && change.values.contains("txn");
  });
}

// How long a missing partner file holds back the files after it.
constexpr std::uint64_t kWaitMs = 86'400'000;

std::string passed_key(std::string_view device) {
  return fmt::format("sync.passed.{}", device);
}

std::string behind_key(std::string_view device) {
  return fmt::format("sync.behind.{}", device);
}

// The numbers kept under `key` ("sync.passed." or "sync.behind." + device), ascending: their
// decimal numbers apart by spaces; an unreadable text counts as none. "sync.passed.": the
// device's files passed over and not merged since. "sync.behind.": its files a snapshot carried
// past while they couldn't be opened.
std::expected<std::set<std::uint64_t>, std::string> numbers_at(const fin_db::DbConnection& db,
                                                               const std::string& key) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, key));
  std::set<std::uint64_t> numbers;
  if (!text) return numbers;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const auto word = rest.substr(0, space);
    if (auto number = parse_u64(std::string(word))) numbers.insert(*number);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return numbers;
}

std::expected<void, std::string> set_numbers_at(const fin_db::DbConnection& db,
                                                const std::string& key,
                                                const std::set<std::uint64_t>& numbers) {
  if (numbers.empty()) {
    APP_TRY(fin_db::settings::delete_key(db, key));
    return {};
  }
  APP_TRY(fin_db::settings::set(db, key, fmt::format("{}", fmt::join(numbers, " "))));
  return {};
}

std::expected<std::set<std::uint64_t>, std::string> passed_over(const fin_db::DbConnection& db,
                                                                std::string_view device) {
  return numbers_at(db, passed_key(device));
}

std::expected<void, std::string> set_passed_over(const fin_db::DbConnection& db,
                                                 std::string_view device,
                                                 const std::set<std::uint64_t>& numbers) {
  return set_numbers_at(db, passed_key(device), numbers);
}

std::string wait_key(std::string_view device) {
  return fmt::format("sync.wait.{}", device);
}

// The number and the time of "sync.wait." + device; none when absent or unreadable.
std::expected<std::optional<std::pair<std::uint64_t, std::uint64_t>>, std::string> waiting_for(
    const fin_db::DbConnection& db, std::string_view device) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, wait_key(device)));
  if (!text) return std::nullopt;
  const auto space = text->find(' ');
  if (space == std::string::npos) return std::nullopt;
  const auto number = parse_u64(text->substr(0, space));
  const auto since = parse_u64(text->substr(space + 1));
  if (!number || !since) return std::nullopt;
  return std::pair(*number, *since);
}

// Whether the device's file `number` has held back the files after it for a day of passes. The
// first pass that meets it notes when ("sync.wait." + device: the number and the time), and a
// clock set back starts the day again.
std::expected<bool, std::string> waited_a_day(const fin_db::DbConnection& db,
                                              std::string_view device, std::uint64_t number,
                                              std::uint64_t now) {
  const auto key = wait_key(device);
  APP_ASSIGN_OR_RETURN(const auto waiting, waiting_for(db, device));
  std::optional<std::uint64_t> since;
  if (waiting && waiting->first == number) since = waiting->second;
  if (since && *since <= now) {
    if (now - *since < kWaitMs) return false;
    APP_TRY(fin_db::settings::delete_key(db, key));
    return true;
  }
  APP_TRY(fin_db::settings::set(db, key, fmt::format("{} {}", number, now)));
  return false;
}

}  // namespace

// --- Reports ----------------------------------------------------------------------------------

void SyncApplyReport::add(const SyncApplyReport& one) {
  applied += one.applied;
  ignored += one.ignored;
  conflicts += one.conflicts;
  too_new += one.too_new;
  waiting = one.waiting;
  refused.insert(refused.end(), one.refused.begin(), one.refused.end());
  for (const auto& key : one.settings_changed) {
    if (std::find(settings_changed.begin(), settings_changed.end(), key) ==
        settings_changed.end()) {
      settings_changed.push_back(key);
    }
  }
}

void SyncApplyReport::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<SyncApplyReport>::write(writer, *this);
}

void SyncRunReport::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<SyncRunReport>::write(writer, *this);
}

// --- Stamps and ids ---------------------------------------------------------------------------

namespace sync {

std::string new_device_id() {
  return fin_sync::pair::hex(fin_sync::pair::random_bytes(8));
}

std::string hlc_text(const Hlc& stamp) {
  return fin_json::json_to_text(stamp);
}

std::optional<Hlc> parse_hlc_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto stamp = Hlc::read_json(*text);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

const fin_sync::settings::SettingMerge* shared_setting_rule(std::string_view key) {
  for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
    if (setting.key == key) return &setting.merge;
  }
  return nullptr;
}

Hlc stamp_above(fin_sync::Clock& clock, std::uint64_t now, const std::optional<Hlc>& kept) {
  auto stamp = clock.tick(now);
  if (!kept || *kept < stamp) return stamp;
  // The kept stamp is ahead of this clock by more than it takes over: go just past it.
  Hlc above{kept->ms, kept->n, clock.last.dev};
  if (above.n < std::numeric_limits<std::uint32_t>::max()) {
    ++above.n;
  } else if (above.ms < std::numeric_limits<std::uint64_t>::max()) {
    ++above.ms;
    above.n = 0;
  }
  return above;
}

}  // namespace sync

// --- Device id, clock and recording -----------------------------------------------------------

std::expected<std::string, std::string> App::device_id() {
  APP_ASSIGN_OR_RETURN(
      auto id, fin_db::settings::insert_if_absent(db_, "sync.device", sync::new_device_id()));
  return id;
}

std::expected<fin_sync::Clock, std::string> App::load_sync_clock() {
  APP_ASSIGN_OR_RETURN(const auto id, device_id());
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "sync.clock"));
  if (stored) {
    if (auto clock = fin_sync::Clock::read_json(*stored); clock && clock->last.dev == id) {
      return std::move(*clock);
    }
  }
  return fin_sync::Clock::new_(id);
}

std::expected<void, std::string> App::save_sync_clock(const fin_sync::Clock& clock) {
  APP_TRY(fin_db::settings::set(db_, "sync.clock", fin_json::json_to_text(clock)));
  return {};
}

std::expected<void, std::string> App::set_sync_recording(bool on) {
  if (on) {
    std::vector<std::string> keys;
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      keys.emplace_back(setting.key);
    }
    APP_TRY(fin_db::outbox::set_synced_setting_keys(db_, keys));
  }
  APP_TRY(fin_db::outbox::set_sync_on(db_, on));
  return {};
}

std::expected<void, std::string> App::begin_household_sync() {
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  if (auto on = set_sync_recording(true); !on) return on;
  APP_TRY(fin_db::outbox::seed_outbox(db_));
  APP_TRY(tx.commit());
  return {};
}

// --- Cursors ----------------------------------------------------------------------------------

std::expected<std::map<std::string, std::uint64_t>, std::string> App::read_cursors(
    const SyncKeys& keys) const {
  std::map<std::string, std::uint64_t> read;
  for (const auto& [partner, key] : keys.partners) {
    APP_ASSIGN_OR_RETURN(const auto cursor, fin_db::sync_apply::device_cursor(db_, partner));
    read[partner] = cursor < 0 ? 0 : static_cast<std::uint64_t>(cursor);
    // Below a file passed over: the partner keeps it (or writes a snapshot in its place).
    APP_ASSIGN_OR_RETURN(const auto passed, passed_over(db_, partner));
    if (!passed.empty()) read[partner] = std::min(read[partner], *passed.begin() - 1);
  }
  return read;
}

std::expected<void, std::string> App::note_partner_read(
    std::string_view partner, std::string_view own_id,
    const std::map<std::string, std::uint64_t>& read) {
  const auto found = read.find(std::string(own_id));
  if (found == read.end()) return {};
  APP_TRY(fin_db::settings::set(db_, fmt::format("sync.read_by.{}", partner),
                                std::to_string(found->second)));
  return {};
}

// --- Outgoing changes -------------------------------------------------------------------------

std::expected<std::vector<fin_sync::Op>, std::string> App::collect_outgoing_ops(std::uint64_t now) {
  // Stamps, recorded values, the trim and the clock go together: a failure part way leaves the
  // outbox whole for the next pass.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_write(db_));
  APP_ASSIGN_OR_RETURN(const auto changed, fin_db::outbox::changed_setting_keys(db_));
  if (changed.max_seq == 0) return std::vector<Op>{};
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::outbox::read_outbox(db_));
  APP_ASSIGN_OR_RETURN(auto clock, load_sync_clock());

  std::vector<Op> ops;
  const auto set_change = [&](const std::string& table, const std::string& gid,
                              const std::string& field,
                              const fin_json::Value& value) -> std::expected<void, std::string> {
    APP_ASSIGN_OR_RETURN(const auto kept_text,
                         fin_db::sync_apply::field_clock(db_, table, gid, field));
    const auto base = sync::parse_hlc_text(kept_text);
    // A row sent again after its withdrawal must come back to life at the partner: above its
    // delete stamp as well.
    auto floor = base;
    if (table != "setting") {
      APP_ASSIGN_OR_RETURN(const auto tomb_text, fin_db::sync_apply::tomb_clock(db_, table, gid));
      const auto tomb = sync::parse_hlc_text(tomb_text);
      if (tomb && (!floor || *floor < *tomb)) floor = tomb;
    }
    const auto stamp = sync::stamp_above(clock, now, floor);
    APP_TRY(fin_db::sync_apply::put_field(db_, table, gid, field, sync::hlc_text(stamp), value));
    ops.push_back(Op::set(table, gid, field, value, stamp).with_base(base));
    return {};
  };

  // A pending change that can change what of the settings stays here weighs them all again.
  std::set<std::string> keys(changed.keys.begin(), changed.keys.end());
  if (moves_sharing(rows)) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db_, setting.key));
      if (local) keys.emplace(setting.key);
    }
  }
  sync::SettingShare share(*this);
  for (const auto& key : keys) {
    const auto* rule = sync::shared_setting_rule(key);
    if (rule == nullptr) continue;
    APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db_, key));
    APP_ASSIGN_OR_RETURN(const auto old_fields,
                         fin_db::sync_apply::field_values(db_, "setting", key));
    APP_ASSIGN_OR_RETURN(
        const auto split,
        share.split(key, text ? std::optional<std::string_view>(*text) : std::nullopt, old_fields));
    const auto new_fields = sync::setting_fields(
        split.shared ? std::optional<std::string_view>(*split.shared) : std::nullopt, *rule);
    for (const auto& [field, value] : fin_sync::settings::changed_fields(new_fields, old_fields)) {
      if (auto done = set_change("setting", key, field, value); !done)
        return std::unexpected(done.error());
    }
  }

  // A withdrawal forgets the row's kept fields, and the partner weighs its delete stamp against
  // them: it must land above every stamp kept here, also those from a clock running far ahead.
  APP_ASSIGN_OR_RETURN(
      const auto newest_kept,
      db_.query_list("SELECT at FROM sync_field ORDER BY CAST(json_extract(at, '$.ms') AS INTEGER) "
                     "DESC, CAST(json_extract(at, '$.n') AS INTEGER) DESC LIMIT 1",
                     {}, [](const fin_db::Row& r) { return r.text(0); }));
  const auto newest = newest_kept.empty() ? std::nullopt : sync::parse_hlc_text(newest_kept[0]);
  APP_ASSIGN_OR_RETURN(const auto row_changes, sync_privacy::outgoing_row_changes(*this, rows));
  for (const auto& change : row_changes) {
    if (change.kind == sync_privacy::RowChange::Kind::Withdraw) {
      APP_ASSIGN_OR_RETURN(const auto kept_text,
                           fin_db::sync_apply::tomb_clock(db_, change.table, change.gid));
      auto kept = sync::parse_hlc_text(kept_text);
      if (!kept || (newest && *kept < *newest)) kept = newest;
      const auto stamp = sync::stamp_above(clock, now, kept);
      APP_TRY(fin_db::sync_apply::put_tomb(db_, change.table, change.gid, sync::hlc_text(stamp)));
      ops.push_back(Op::delete_(change.table, change.gid, stamp));
      continue;
    }
    if (auto done = set_change(change.table, change.gid, change.field, change.value); !done) {
      return std::unexpected(done.error());
    }
  }

  APP_TRY(fin_db::outbox::trim_outbox(db_, changed.max_seq));
  if (auto saved = save_sync_clock(clock); !saved) return std::unexpected(saved.error());
  APP_TRY(tx.commit());
  return ops;
}

// --- Snapshots and pruning --------------------------------------------------------------------

namespace {

std::expected<std::vector<Op>, std::string> read_unsent(const fin_db::DbConnection& db);

// Every kept stamp and value, and every delete stamp, as changes without base under their own
// stamps; only those of `writer` when one is given. Unreadable stamps are left out.
std::vector<Op> ops_of_states(const fin_db::sync_apply::SyncStates& states,
                              std::optional<std::string_view> writer) {
  std::vector<Op> ops;
  ops.reserve(states.fields.size() + states.tombs.size());
  for (const auto& field : states.fields) {
    auto stamp = sync::parse_hlc_text(field.at);
    if (!stamp || (writer && stamp->dev != *writer)) continue;
    auto value = fin_json::json_read_value(field.value);
    ops.push_back(Op::set(field.table, field.gid, field.field,
                          value ? std::move(*value) : fin_json::Value(), std::move(*stamp)));
  }
  for (const auto& tomb : states.tombs) {
    auto stamp = sync::parse_hlc_text(tomb.at);
    if (!stamp || (writer && stamp->dev != *writer)) continue;
    ops.push_back(Op::delete_(tomb.table, tomb.gid, std::move(*stamp)));
  }
  return ops;
}

}  // namespace

std::expected<void, std::string> App::resume_household_sync(std::string_view old_device) {
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  if (auto on = set_sync_recording(true); !on) return on;
  APP_TRY(fin_db::outbox::queue_every_row(db_));
  APP_ASSIGN_OR_RETURN(const auto states, fin_db::sync_apply::all_field_states(db_));
  APP_ASSIGN_OR_RETURN(auto ops, read_unsent(db_));
  auto again = ops_of_states(states, old_device);
  ops.insert(ops.end(), std::make_move_iterator(again.begin()),
             std::make_move_iterator(again.end()));
  APP_TRY(fin_db::settings::set(db_, "sync.unsent", fin_sync::op_list_to_json(ops)));
  APP_TRY(tx.commit());
  return {};
}

std::expected<void, std::string> App::write_household_snapshot(const std::filesystem::path& folder,
                                                               const SyncKeys& keys,
                                                               std::uint64_t number) {
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  APP_ASSIGN_OR_RETURN(const auto states, fin_db::sync_apply::all_field_states(db_));
  auto ops = ops_of_states(states, std::nullopt);
  auto batch = fin_sync::Batch::new_(fin_sync::seal::snapshot_household(keys.household), own,
                                     number, std::move(ops));
  APP_ASSIGN_OR_RETURN(batch.read, read_cursors(keys));
  const auto bytes = fin_sync::seal::seal_batch(batch, keys.household_key, keys.signer);
  if (auto written = fin_sync::folder::write_snapshot(folder, own, number, bytes); !written) {
    return std::unexpected(fmt::format("Couldn't write a snapshot to the household folder: {}",
                                       io_text(written.error())));
  }
  return {};
}

std::expected<std::optional<std::uint64_t>, std::string> App::partners_read(
    const std::filesystem::path& folder, const SyncKeys& keys) const {
  std::optional<std::uint64_t> lowest;
  for (const auto& [partner, key] : keys.partners) {
    // A computer that left took its folder with it: once read here and gone from the folder,
    // it reads nothing more. (One never read yet may still be on its way through the drive.)
    if (!fin_sync::folder::has_device_folder(folder, partner)) {
      APP_ASSIGN_OR_RETURN(const auto cursor, fin_db::sync_apply::device_cursor(db_, partner));
      if (cursor > 0) continue;
    }
    APP_ASSIGN_OR_RETURN(const auto read,
                         fin_db::settings::get(db_, fmt::format("sync.read_by.{}", partner)));
    lowest = std::min(lowest.value_or(UINT64_MAX), parse_u64(read).value_or(0));
  }
  return lowest;
}

std::expected<void, std::string> App::stand_in_for_lost_files(const SyncKeys& keys,
                                                              std::string_view own,
                                                              std::uint64_t seq,
                                                              SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto read, partners_read(keys.folder, keys));
  if (!read || *read >= seq) return {};
  auto files = fin_sync::folder::batch_numbers(keys.folder, own);
  auto snapshots = fin_sync::folder::snapshot_numbers(keys.folder, own);
  if (!files || !snapshots) return {};
  // Files at or below what every partner has read may be pruned, and a snapshot stands for the
  // files up to its number; every other number up to the latest must still be there.
  auto covered = *read;
  if (!snapshots->empty()) covered = std::max(covered, snapshots->back());
  const std::set<std::uint64_t> present(files->begin(), files->end());
  std::optional<std::uint64_t> first_lost;
  std::uint64_t lost = 0;
  for (auto number = covered + 1; number <= seq; ++number) {
    if (present.contains(number)) continue;
    if (!first_lost) first_lost = number;
    ++lost;
  }
  if (!first_lost) return {};
  if (auto written = write_household_snapshot(keys.folder, keys, seq); !written) return written;
  report.problems.push_back(
      lost == 1 ? fmt::format("This computer's change file ({}/{}) went missing from the "
                              "household folder; a snapshot was written in its place.",
                              own, *first_lost)
                : fmt::format("This computer's change file ({}/{}) and {} more went missing "
                              "from the household folder; a snapshot was written in their place.",
                              own, *first_lost, lost - 1));
  return {};
}

std::expected<void, std::string> App::prune_own_batches(const std::filesystem::path& folder,
                                                        const SyncKeys& keys, std::size_t limit) {
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  auto numbers = fin_sync::folder::batch_numbers(folder, own);
  if (!numbers) return std::unexpected(io_text(numbers.error()));
  if (numbers->size() <= limit) return {};
  const auto top = numbers->back();
  if (auto written = write_household_snapshot(folder, keys, top); !written) return written;
  APP_ASSIGN_OR_RETURN(const auto read, partners_read(folder, keys));
  const auto prune_to = std::min(top, read.value_or(top));
  if (auto pruned = fin_sync::folder::prune_batches(folder, own, prune_to); !pruned) {
    return std::unexpected(io_text(pruned.error()));
  }
  return {};
}

// --- The pass ---------------------------------------------------------------------------------

namespace {

// The stored changes of a failed write; an unreadable text counts as none, but is kept aside
// before anything replaces it.
std::expected<std::vector<Op>, std::string> read_unsent(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, "sync.unsent"));
  if (!text) return std::vector<Op>{};
  auto ops = fin_sync::read_op_list(*text);
  if (ops) return std::move(*ops);
  APP_TRY(fin_db::settings::set(db, "sync.unsent.unreadable", *text));
  fin_log::warn("fin_app", "The unsent household-sync changes could not be read; kept aside.");
  APP_TRY(fin_db::settings::set(db, "sync.unsent", "[]"));
  return std::vector<Op>{};
}

}  // namespace

std::expected<SyncRunReport, std::string> App::sync_round(const SyncKeys& keys, std::uint64_t now) {
  SyncRunReport report;
  APP_ASSIGN_OR_RETURN(const auto own, device_id());

  // What goes out is stored as unsent in the transaction that trims the outbox, so that no
  // failure between the trim and the written file can lose it; a resent change the partner has
  // already taken is ignored there, its stamp being no newer.
  std::vector<Op> to_send;
  {
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
    APP_ASSIGN_OR_RETURN(to_send, read_unsent(db_));
    APP_ASSIGN_OR_RETURN(auto fresh, collect_outgoing_ops(now));
    if (!fresh.empty()) {
      to_send.insert(to_send.end(), std::make_move_iterator(fresh.begin()),
                     std::make_move_iterator(fresh.end()));
      APP_TRY(fin_db::settings::set(db_, "sync.unsent", fin_sync::op_list_to_json(to_send)));
    }
    APP_TRY(tx.commit());
  }

  if (!to_send.empty()) {
    // One above every number this computer may have used: the stored one, its files and its
    // snapshot (a database restored from an older copy must not reuse a number).
    APP_ASSIGN_OR_RETURN(const auto seq_text, fin_db::settings::get(db_, "sync.seq"));
    auto number = parse_u64(seq_text).value_or(0);
    if (auto files = fin_sync::folder::batch_numbers(keys.folder, own); files && !files->empty()) {
      number = std::max(number, files->back());
    }
    if (auto snapshots = fin_sync::folder::snapshot_numbers(keys.folder, own);
        snapshots && !snapshots->empty()) {
      number = std::max(number, snapshots->back());
    }
    ++number;
    const auto sent = to_send.size();
    auto batch = fin_sync::Batch::new_(keys.household, own, number, std::move(to_send));
    APP_ASSIGN_OR_RETURN(batch.read, read_cursors(keys));
    const auto bytes = fin_sync::seal::seal_batch(batch, keys.household_key, keys.signer);
    if (auto written = fin_sync::folder::write_batch_file(keys.folder, own, number, bytes);
        !written) {
      return std::unexpected(
          fmt::format("Couldn't write to the household folder: {}", io_text(written.error())));
    }
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_write(db_));
    APP_TRY(fin_db::settings::set(db_, "sync.seq", std::to_string(number)));
    APP_TRY(fin_db::settings::set(db_, "sync.unsent", "[]"));
    APP_TRY(tx.commit());
    report.sent = sent;
  }

  APP_ASSIGN_OR_RETURN(const auto own_seq_text, fin_db::settings::get(db_, "sync.seq"));
  const auto own_seq = parse_u64(own_seq_text).value_or(0);
  APP_TRY(stand_in_for_lost_files(keys, own, own_seq, report));

  // One partner batch, whole or not at all: the kept stamps, its rows, the rematch, the clock,
  // the cursor and (for the partner's latest batch) what it has read of ours. False when it was
  // refused and the device waits.
  const auto apply_one = [&](std::string_view device, const fin_sync::Batch& batch,
                             std::uint64_t number, std::string_view problem,
                             bool latest) -> std::expected<bool, std::string> {
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
    // A snapshot carries no bases: whether its writer had seen a value of ours it replaces is
    // known from how far it had read this computer's files.
    BatchSource source{device};
    if (batch.household == fin_sync::seal::snapshot_household(keys.household)) {
      const auto read_ours = batch.read.find(own);
      source.sight = read_ours != batch.read.end() && read_ours->second >= own_seq
                         ? SnapshotSight::all
                         : SnapshotSight::all_but_own;
    }
    auto applied = apply_batch_steps(batch.ops, now, source);
    if (!applied) {
      if (!applied.error().row_refused) return std::unexpected(applied.error().text);
      report.problems.push_back(fmt::format(fmt::runtime(problem), applied.error().text));
      return false;
    }
    if (latest) {
      if (auto noted = note_partner_read(device, own, batch.read); !noted) {
        return std::unexpected(noted.error());
      }
    }
    APP_TRY(fin_db::sync_apply::advance_cursor(db_, device, static_cast<std::int64_t>(number)));
    APP_TRY(tx.commit());
    const std::string file = source.sight == SnapshotSight::none
                                 ? std::to_string(number)
                                 : fin_sync::folder::snapshot_file_name(number);
    for (const auto& refused : applied->refused) {
      report.problems.push_back(fmt::format(
          "A change in a partner file ({}/{}) was not applied: {}.", device, file, refused));
    }
    report.merge.add(*applied);
    ++report.files_read;
    if (touches_rule_settings(applied->settings_changed)) rebuild_rules();
    return true;
  };

  // The problem line of a partner file, its reason still to fill in.
  const auto file_problem = [](std::string_view device, std::uint64_t number) {
    return fmt::format("A partner file ({}/{}) was not merged: {{}}.", device, number);
  };

  // A partner file read and opened; none (with its problem line given) when it can't be.
  const auto open_file = [&](std::string_view device, const fin_sync::PublicKey& key,
                             std::uint64_t number) -> std::optional<fin_sync::Batch> {
    const auto problem = file_problem(device, number);
    auto bytes = fin_sync::folder::read_batch_file(keys.folder, device, number);
    if (!bytes) {
      report.problems.push_back(fmt::format(fmt::runtime(problem), io_text(bytes.error())));
      return std::nullopt;
    }
    auto batch =
        fin_sync::seal::open_batch(*bytes, keys.household, device, number, keys.household_key, key);
    if (!batch) {
      report.problems.push_back(
          fmt::format(fmt::runtime(problem), fin_sync::seal::seal_error_text(batch.error())));
      return std::nullopt;
    }
    return std::move(*batch);
  };

  // The partner's highest snapshot numbered at least `from` that reads and opens. A snapshot that
  // can't be read (a folder of that name, for one) is passed over with a problem line naming it;
  // one that doesn't open ends the search with its line.
  const auto open_snapshot =
      [&](std::string_view device, const fin_sync::PublicKey& key,
          std::uint64_t from) -> std::expected<std::optional<fin_sync::Batch>, std::string> {
    auto listed = fin_sync::folder::snapshot_numbers(keys.folder, device);
    if (!listed) return std::unexpected(io_text(listed.error()));
    for (auto it = listed->rbegin(); it != listed->rend() && *it >= from; ++it) {
      auto bytes = fin_sync::folder::read_snapshot_file(keys.folder, device, *it);
      if (!bytes) {
        report.problems.push_back(fmt::format("A partner file ({}/{}) was not merged: {}.", device,
                                              fin_sync::folder::snapshot_file_name(*it),
                                              io_text(bytes.error())));
        continue;
      }
      auto batch =
          fin_sync::seal::open_batch(*bytes, fin_sync::seal::snapshot_household(keys.household),
                                     device, *it, keys.household_key, key);
      if (!batch) {
        report.problems.push_back(fmt::format("A partner snapshot ({}) was not merged: {}.", device,
                                              fin_sync::seal::seal_error_text(batch.error())));
        return std::nullopt;
      }
      return std::optional<fin_sync::Batch>(std::move(*batch));
    }
    return std::nullopt;
  };

  for (const auto& device : fin_sync::folder::device_ids(keys.folder)) {
    if (device == own) continue;
    const auto partner = keys.partners.find(device);
    if (partner == keys.partners.end()) {
      report.problems.push_back(
          fmt::format("Files from an unknown device ({}) were left alone.", device));
      continue;
    }
    const auto& key = partner->second;
    APP_ASSIGN_OR_RETURN(const auto stored_cursor, fin_db::sync_apply::device_cursor(db_, device));
    auto cursor = stored_cursor < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(stored_cursor);
    auto listed = fin_sync::folder::batch_numbers(keys.folder, device);
    if (!listed) return std::unexpected(io_text(listed.error()));
    const std::set<std::uint64_t> numbers(listed->begin(), listed->end());
    APP_ASSIGN_OR_RETURN(auto passed, passed_over(db_, device));
    const auto passed_before = passed;

    // Files passed over earlier are merged when they turn up after all; their stamps weigh as
    // any others. A snapshot of the partner's numbered at or above them stands in for them.
    for (auto it = passed.begin(); it != passed.end();) {
      if (!numbers.contains(*it)) {
        ++it;
        continue;
      }
      auto batch = open_file(device, key, *it);
      if (!batch || batch->schema > 1) {
        ++it;
        continue;
      }
      APP_ASSIGN_OR_RETURN(const bool applied,
                           apply_one(device, *batch, *it, file_problem(device, *it), false));
      it = applied ? passed.erase(it) : std::next(it);
    }

    // A file behind the cursor merged quietly when it opens; false when it doesn't (yet).
    APP_ASSIGN_OR_RETURN(auto behind, numbers_at(db_, behind_key(device)));
    const auto behind_before = behind;
    const auto merge_behind = [&](std::uint64_t number) -> std::expected<bool, std::string> {
      auto bytes = fin_sync::folder::read_batch_file(keys.folder, device, number);
      if (!bytes) return false;
      auto batch = fin_sync::seal::open_batch(*bytes, keys.household, device, number,
                                              keys.household_key, key);
      if (!batch || batch->schema > 1) return false;
      return apply_one(device, *batch, number, file_problem(device, number), false);
    };
    for (auto it = behind.begin(); it != behind.end();) {
      // Gone from the folder: pruned once this computer had read past it.
      if (!numbers.contains(*it)) {
        it = behind.erase(it);
        continue;
      }
      APP_ASSIGN_OR_RETURN(const bool merged, merge_behind(*it));
      it = merged ? behind.erase(it) : std::next(it);
    }

    bool snapshot_tried = false;
    const auto try_snapshot = [&](std::uint64_t from) -> std::expected<bool, std::string> {
      snapshot_tried = true;
      APP_ASSIGN_OR_RETURN(auto batch, open_snapshot(device, key, from));
      if (!batch) return false;
      if (batch->schema > 1) {
        report.merge.too_new += batch->ops.size();
        return false;
      }
      const auto s = batch->seq;
      const auto problem = fmt::format("A partner snapshot ({}) was not merged: {{}}.", device);
      APP_ASSIGN_OR_RETURN(const bool applied, apply_one(device, *batch, s, problem, s > cursor));
      if (!applied) return false;
      // The files the snapshot carried past that are here are merged behind it: what they hold
      // that it doesn't (of a row withdrawn or deleted by then) lands as it would have in order,
      // and the rest is older than the snapshot and changes nothing. One that can't be opened
      // yet (a copy cut short, or a forged file in its place, named already) is tried again on
      // later passes.
      for (auto it = numbers.upper_bound(cursor); it != numbers.end() && *it < s; ++it) {
        APP_ASSIGN_OR_RETURN(const bool merged, merge_behind(*it));
        if (!merged) behind.insert(*it);
      }
      std::erase_if(passed, [&](std::uint64_t m) { return m <= s; });
      cursor = std::max(cursor, s);
      return true;
    };
    if (!passed.empty()) APP_TRY(try_snapshot(*passed.begin()));

    // The file right after the cursor comes next: a drive may deliver a later file first, and
    // the one in between is waited for, a day at most.
    while (cursor < std::numeric_limits<std::uint64_t>::max()) {
      const auto next = cursor + 1;
      if (numbers.contains(next)) {
        auto batch = open_file(device, key, next);
        if (batch) {
          if (batch->schema > 1) {
            report.merge.too_new += batch->ops.size();
            break;
          }
          APP_ASSIGN_OR_RETURN(const bool applied,
                               apply_one(device, *batch, next, file_problem(device, next), true));
          if (!applied) break;
          cursor = next;
          continue;
        }
      }
      // The file is missing, or there but in the way: a snapshot may carry past it.
      if (!snapshot_tried) {
        APP_ASSIGN_OR_RETURN(const bool caught_up, try_snapshot(next));
        if (caught_up) continue;
      }
      if (numbers.upper_bound(next) == numbers.end()) break;
      APP_ASSIGN_OR_RETURN(const bool waited_out, waited_a_day(db_, device, next, now));
      if (!waited_out) {
        if (!numbers.contains(next)) {
          report.problems.push_back(fmt::format(
              "A partner file ({}/{}) hasn't arrived yet; later files wait.", device, next));
        }
        break;
      }
      report.problems.push_back(fmt::format(
          "A partner file ({}/{}) was passed over after a day of waiting; the files after it "
          "were merged without it.",
          device, next));
      passed.insert(next);
      {
        // Noted as passed over together with the cursor, so that it is never lost unnoted.
        APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
        APP_TRY(set_passed_over(db_, device, passed));
        APP_TRY(fin_db::sync_apply::advance_cursor(db_, device, static_cast<std::int64_t>(next)));
        APP_TRY(tx.commit());
      }
      cursor = next;
    }
    if (passed != passed_before) APP_TRY(set_passed_over(db_, device, passed));
    if (behind != behind_before) APP_TRY(set_numbers_at(db_, behind_key(device), behind));
    // A wait that ended with the file's arrival is forgotten.
    APP_ASSIGN_OR_RETURN(const auto waiting, waiting_for(db_, device));
    if (waiting && waiting->first <= cursor) {
      APP_TRY(fin_db::settings::delete_key(db_, wait_key(device)));
    }
  }

  if (auto pruned = prune_own_batches(keys.folder, keys, kOwnBatchLimit); !pruned) {
    return std::unexpected(pruned.error());
  }
  return report;
}

}  // namespace fin_app
