// One household-sync pass: this computer's changes go out as its next sealed change file, the
// partners' files come in, and own files every partner has read are pruned behind a snapshot.

#include "fin_app/sync/sync.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/household_sync.h"
#include "fin_app/sync/sync_reports_json.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_setting_parts.h"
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

// The stamp and value last exchanged of each field, by table, gid and field.
struct Agreed {
  Hlc at;
  fin_json::Value value;
};
using AgreedStates = std::map<std::tuple<std::string, std::string, std::string>, Agreed>;

// Once after moving to another household: the field states kept from the one before, taken out
// of the store, so that the book goes out whole, under the sharing rules as to a partner never
// met, but with the stamps both computers of a household moving together already hold. Empty
// otherwise.
std::expected<AgreedStates, std::string> take_agreed_states(const fin_db::DbConnection& db) {
  AgreedStates agreed;
  APP_ASSIGN_OR_RETURN(const auto moved, fin_db::settings::get(db, sync::kMovedKey));
  if (!moved) return agreed;
  APP_ASSIGN_OR_RETURN(const auto states, fin_db::sync_apply::all_field_states(db));
  for (const auto& field : states.fields) {
    auto stamp = sync::parse_hlc_text(field.at);
    auto value = fin_json::json_read_value(field.value);
    if (!stamp || !value) continue;
    agreed.emplace(std::tuple(field.table, field.gid, field.field),
                   Agreed{std::move(*stamp), std::move(*value)});
  }
  APP_TRY(fin_db::sync_apply::forget_field_states(db));
  APP_TRY(fin_db::settings::delete_key(db, sync::kMovedKey));
  return agreed;
}

}  // namespace

// --- Stamps and ids ---------------------------------------------------------------------------

namespace sync {

std::string new_device_id() {
  return fin_sync::pair::hex(fin_sync::pair::random_bytes(8));
}

std::string hlc_text(const Hlc& stamp) {
  return stamp.json_text();
}

std::optional<Hlc> parse_hlc_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_hlc_text(*text);
}

std::optional<Hlc> parse_hlc_text(const std::string& text) {
  auto stamp = Hlc::read_json(text);
  if (!stamp) return std::nullopt;
  return std::move(*stamp);
}

const fin_sync::settings::SettingMerge* shared_setting_rule(std::string_view key) {
  for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
    if (setting.key == key) return &setting.merge;
  }
  return nullptr;
}

Hlc first_value_stamp(std::string_view device, const fin_json::Value& value) {
  // An empty value (no note, no category, not private, no parts) under a set one: of two
  // imports of one line, the one whose rules gave it something keeps it.
  const bool empty = value.is_null() || (value.is_bool() && !value.as_bool()) ||
                     (value.is_string() && value.as_string().empty()) ||
                     (value.is_array() && value.as_array().empty()) ||
                     (value.is_object() && value.as_object().empty()) ||
                     fin_db::json_as_i64(value) == 0;
  return Hlc{0, empty ? 0u : 1u, std::string(device)};
}

bool is_first_value_stamp(const Hlc& stamp) {
  return stamp.ms == 0;
}

namespace {

constexpr std::string_view kSentTopsKey = "sync.sent_tops";
constexpr std::size_t kSentTopsKept = 512;

// "number:ms:n" words apart by spaces, oldest first; words that don't read are passed over.
std::vector<std::pair<std::uint64_t, Hlc>> read_sent_tops(const std::optional<std::string>& text,
                                                          std::string_view own) {
  std::vector<std::pair<std::uint64_t, Hlc>> tops;
  if (!text) return tops;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const auto word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    const auto first = word.find(':');
    const auto second = first == std::string_view::npos ? first : word.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const auto number = parse_u64(std::string(word.substr(0, first)));
    const auto ms = parse_u64(std::string(word.substr(first + 1, second - first - 1)));
    const auto n = parse_u64(std::string(word.substr(second + 1)));
    if (!number || !ms || !n || *n > std::numeric_limits<std::uint32_t>::max()) continue;
    tops.emplace_back(*number, Hlc{*ms, static_cast<std::uint32_t>(*n), std::string(own)});
  }
  return tops;
}

}  // namespace

std::expected<void, std::string> note_sent_top(const fin_db::DbConnection& db, std::uint64_t number,
                                               const std::vector<Op>& ops, std::string_view own) {
  std::optional<Hlc> top;
  for (const auto& op : ops) {
    if (op.at.dev != own || is_first_value_stamp(op.at)) continue;
    if (!top || *top < op.at) top = op.at;
  }
  if (!top) return {};
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kSentTopsKey));
  auto tops = read_sent_tops(text, own);
  tops.emplace_back(number, *top);
  if (tops.size() > kSentTopsKept) tops.erase(tops.begin(), tops.end() - kSentTopsKept);
  std::string out;
  for (const auto& [file, stamp] : tops) {
    if (!out.empty()) out.push_back(' ');
    fmt::format_to(std::back_inserter(out), "{}:{}:{}", file, stamp.ms, stamp.n);
  }
  APP_TRY(fin_db::settings::set(db, kSentTopsKey, out));
  return {};
}

std::expected<SeenOwn, std::string> seen_own(const fin_db::DbConnection& db, std::string_view own,
                                             std::optional<std::uint64_t> read_own) {
  if (!read_own) return SeenOwn{};
  if (*read_own == 0) return SeenOwn{false, std::nullopt};
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, kSentTopsKey));
  std::optional<Hlc> upto;
  bool known = false;
  for (const auto& [file, stamp] : read_sent_tops(text, own)) {
    if (file > *read_own) continue;
    known = true;
    if (!upto || *upto < stamp) upto = stamp;
  }
  if (!known) return SeenOwn{};
  return SeenOwn{false, upto};
}

Hlc stamp_made(std::string_view device, std::uint64_t made_ms, const std::optional<Hlc>& kept) {
  Hlc stamp{made_ms, 0, std::string(device)};
  if (!kept || *kept < stamp) return stamp;
  // The kept value was taken in before the act: the act outweighs it, whatever the clocks.
  stamp = Hlc{kept->ms, kept->n, std::string(device)};
  if (stamp.n < std::numeric_limits<std::uint32_t>::max()) {
    ++stamp.n;
  } else if (stamp.ms < std::numeric_limits<std::uint64_t>::max()) {
    ++stamp.ms;
    stamp.n = 0;
  }
  return stamp;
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

namespace sync {

namespace {

// The bound of every change file a pass writes; tests lower it.
std::atomic<std::size_t> file_changes{kFileChanges};
std::atomic<std::size_t> file_bytes{kFileBytes};

}  // namespace

FileBoundForTests::FileBoundForTests(std::size_t changes, std::size_t bytes)
    : changes_(file_changes.exchange(changes)), bytes_(file_bytes.exchange(bytes)) {}

FileBoundForTests::~FileBoundForTests() {
  file_changes = changes_;
  file_bytes = bytes_;
}

}  // namespace sync

namespace {

// The changes this computer sends, a file's worth at a time. The outbox is read once, in one
// scan, and its rows are taken piece by piece under the sharing rules; each piece is stamped and
// recorded, and the outbox rows it stands for are trimmed, in one transaction, so that a failure
// leaves that piece's rows for the next pass. The shared settings go with the first piece.
class Sender {
 public:
  Sender(App& app, std::uint64_t now, sync_privacy::PieceBound bound)
      : app_(app), now_(now), bound_(bound) {}

  // The next piece's changes, collected in a transaction of its own (inside the caller's when it
  // has one); none once everything went.
  std::expected<std::vector<Op>, std::string> next();
  // The same in the caller's write transaction, which it must commit (or drop) itself. Nothing
  // else is nested in it: a savepoint would make the store keep the first copy of every page the
  // piece changes, and each statement after that costs as much as all of them.
  std::expected<std::vector<Op>, std::string> collect();
  [[nodiscard]] bool done() const { return done_; }

  // After the App was let go between files: when another command added to the outbox meanwhile,
  // what is left of it is read anew (and sent as a pass would, the settings and accounts first).
  std::expected<void, std::string> after_break();

 private:
  // The first piece of the outbox read: the shared settings, and the rows to take.
  std::expected<bool, std::string> read_outbox(fin_sync::Clock& clock, std::vector<Op>& ops);
  // The newest stamp kept of any field.
  std::expected<std::optional<Hlc>, std::string> newest_kept();
  // One field change: stamped above what is kept of the field (and, for a row, its delete
  // stamp), recorded, and added to the changes. A row's state is `kept`, and what is recorded
  // of it goes to `writes`; a setting's is read and written in the store. A part of a setting
  // is stamped when the edit that made it was (`made_ms`), not when it is sent.
  std::expected<void, std::string> set_change(const std::string& table, const std::string& gid,
                                              const std::string& field,
                                              const fin_json::Value& value, fin_sync::Clock& clock,
                                              fin_db::sync_apply::KeptRow* kept,
                                              std::vector<Op>& ops,
                                              std::optional<std::uint64_t> made_ms = {});

  // The text of a first value's stamp, of which a device has two: made once a pass.
  const std::string& first_stamp_text(const Hlc& stamp) {
    auto& known = first_stamps_[stamp.n == 0 ? 0 : 1];
    if (!known || known->first != stamp) known.emplace(stamp, sync::hlc_text(stamp));
    return known->second;
  }

  App& app_;
  std::uint64_t now_;
  sync_privacy::PieceBound bound_;
  AgreedStates agreed_;
  bool agreed_taken_ = false;
  std::optional<sync_privacy::OutgoingRows> rows_;
  std::int64_t max_seq_ = 0;
  std::optional<Hlc> newest_;
  bool newest_read_ = false;
  bool done_ = false;
  bool keep_ = false;  // whether what the last collect() wrote is to be kept
  std::vector<fin_db::sync_apply::FieldWrite> writes_;
  std::array<std::optional<std::pair<Hlc, std::string>>, 2> first_stamps_;
};

std::expected<void, std::string> Sender::set_change(
    const std::string& table, const std::string& gid, const std::string& field,
    const fin_json::Value& value, fin_sync::Clock& clock, fin_db::sync_apply::KeptRow* kept,
    std::vector<Op>& ops, std::optional<std::uint64_t> made_ms) {
  const auto& db = app_.db();
  const auto record = [&](const Hlc& stamp) -> std::expected<void, std::string> {
    auto at = sync::hlc_text(stamp);
    if (kept == nullptr) {
      APP_TRY(fin_db::sync_apply::put_field(db, table, gid, field, at, value));
      return {};
    }
    writes_.push_back(fin_db::sync_apply::FieldWrite{table, gid, field, at,
                                                     fin_json::json_value_to_string(value)});
    kept->fields.insert_or_assign(field, fin_db::sync_apply::KeptField{std::move(at), value});
    return {};
  };
  // Moved here from another household: a value still as it was last exchanged there goes
  // out under the stamp it had (a partner who moved along has it and passes over it), and a
  // value changed since is weighed against that stamp.
  const auto held = agreed_.empty() ? agreed_.end() : agreed_.find({table, gid, field});
  if (held != agreed_.end() && held->second.value == value) {
    APP_TRY(record(held->second.at));
    ops.push_back(Op::set(table, gid, field, value, held->second.at));
    return {};
  }
  std::optional<std::string> kept_text;
  if (kept == nullptr) {
    APP_ASSIGN_OR_RETURN(kept_text, fin_db::sync_apply::field_clock(db, table, gid, field));
  } else if (const auto found = kept->fields.find(field); found != kept->fields.end()) {
    kept_text = found->second.at;
  }
  const auto base =
      held != agreed_.end() ? std::optional<Hlc>(held->second.at) : sync::parse_hlc_text(kept_text);
  // A row sent again after its withdrawal must come back to life at the partner: above its
  // delete stamp as well.
  auto floor = base;
  if (kept != nullptr) {
    const auto tomb = sync::parse_hlc_text(kept->tomb);
    if (tomb && (!floor || *floor < *tomb)) floor = tomb;
  }
  // An act is never stamped later than the pass that sends it.
  const auto stamp = made_ms ? sync::stamp_made(clock.last.dev, std::min(*made_ms, now_), floor)
                             : sync::stamp_above(clock, now_, floor);
  APP_TRY(record(stamp));
  ops.push_back(Op::set(table, gid, field, value, stamp).with_base(base));
  return {};
}

// Whether a pending change can change what of the shared settings stays on this computer: a row
// that went, any change of an account (its sharing among them), a line's mark, account or the
// texts it is known by, a receipt's line.
bool moves_sharing(const fin_db::outbox::PendingOutbox& pending) {
  const auto deleted = [](const fin_db::outbox::PendingTable& table) {
    return std::any_of(table.rows.begin(), table.rows.end(),
                       [](const fin_db::outbox::PendingRow& row) { return row.deleted; });
  };
  const auto named = [](const fin_db::outbox::PendingTable& table, std::string_view tbl,
                        std::initializer_list<std::string_view> fields) {
    return std::any_of(fields.begin(), fields.end(), [&](std::string_view field) {
      return (table.named & fin_db::outbox::field_bit(tbl, field).value_or(0)) != 0;
    });
  };
  return pending.other_deletions || !pending.account.rows.empty() || deleted(pending.txn) ||
         deleted(pending.document) ||
         named(pending.txn, "txn", {"private", "account", "payee", "merchant"}) ||
         named(pending.document, "document", {"txn"});
}

std::expected<bool, std::string> Sender::read_outbox(fin_sync::Clock& clock, std::vector<Op>& ops) {
  const auto& db = app_.db();
  if (!agreed_taken_) {
    APP_ASSIGN_OR_RETURN(agreed_, take_agreed_states(db));
    agreed_taken_ = true;
    // What both agreed on is held here until the whole book went out: in one file.
    if (!agreed_.empty()) bound_ = {};
  }
  // The partner learns which accounts it sees as their balance only with this pass's changes.
  APP_TRY(sync_privacy::note_balance_only_accounts(app_));
  APP_ASSIGN_OR_RETURN(auto pending, fin_db::outbox::read_pending(db));
  if (pending.settings.max_seq == 0) return false;
  max_seq_ = pending.settings.max_seq;
  APP_ASSIGN_OR_RETURN(clock, app_.load_sync_clock());

  // A pending change that can change what of the settings stays here weighs them all again.
  std::set<std::string> keys(pending.settings.keys.begin(), pending.settings.keys.end());
  if (moves_sharing(pending)) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, setting.key));
      if (local) keys.emplace(setting.key);
    }
  }
  sync::SettingShare share(app_);
  // Moved here from another household, the setting is weighed against what both agreed on
  // there: an entry as this computer made it from that (a smart rule's account not here named
  // as none) is still what was agreed, not an edit of this computer's that outweighs the
  // partner's, nor one that stays here in place of the partner's.
  const auto agreed_of = [&](const std::string& gid) {
    fin_db::FieldValues fields;
    for (auto held = agreed_.lower_bound({"setting", gid, ""});
         held != agreed_.end() && std::get<0>(held->first) == "setting" &&
         std::get<1>(held->first) == gid;
         ++held) {
      fields.emplace(std::get<2>(held->first), held->second.value);
    }
    return fields;
  };
  for (const auto& key : keys) {
    if (sync::shared_setting_rule(key) == nullptr) continue;
    APP_ASSIGN_OR_RETURN(auto changes,
                         sync::outgoing_setting_changes(
                             db, share, key, agreed_of(key),
                             agreed_of(fin_sync::setting_parts::parts_gid(key)), max_seq_));
    for (auto& change : changes) {
      APP_TRY(set_change("setting", change.gid, change.field, change.value, clock, nullptr, ops,
                         change.made_ms));
    }
  }
  APP_TRY(fin_db::outbox::trim_outbox_rows(db, pending.setting_seqs));

  APP_ASSIGN_OR_RETURN(rows_, sync_privacy::OutgoingRows::start(app_, std::move(pending)));
  return true;
}

std::expected<std::optional<Hlc>, std::string> Sender::newest_kept() {
  // A withdrawal forgets the row's kept fields, and the partner weighs its delete stamp against
  // them: it must land above every stamp kept here, also those from a clock running far ahead.
  // Read once a pass, and only by a pass that withdraws: it goes over every kept state.
  if (!newest_read_) {
    APP_ASSIGN_OR_RETURN(
        const auto newest,
        app_.db().query_list(
            "SELECT at FROM sync_field ORDER BY CAST(json_extract(at, '$.ms') AS INTEGER) "
            "DESC, CAST(json_extract(at, '$.n') AS INTEGER) DESC LIMIT 1",
            {}, [](const fin_db::Row& r) { return r.text(0); }));
    newest_ = newest.empty() ? std::nullopt : sync::parse_hlc_text(newest[0]);
    newest_read_ = true;
  }
  return newest_;
}

std::expected<std::vector<Op>, std::string> Sender::next() {
  // Stamps, recorded values, the trim and the clock go together: a failure part way leaves the
  // outbox rows of this piece for the next pass.
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_write(app_.db()));
  APP_ASSIGN_OR_RETURN(auto ops, collect());
  if (keep_) APP_TRY(tx.commit());
  return ops;
}

std::expected<std::vector<Op>, std::string> Sender::collect() {
  std::vector<Op> ops;
  keep_ = false;
  if (done_) return ops;
  writes_.clear();
  const auto& db = app_.db();
  if (db.is_autocommit()) {
    return std::unexpected(std::string("The sending pass collects only inside a transaction."));
  }
  const fin_db::KeptStatements kept_statements(db);
  fin_sync::Clock clock;
  if (!rows_) {
    APP_ASSIGN_OR_RETURN(const bool pending, read_outbox(clock, ops));
    if (!pending) {
      keep_ = !agreed_.empty();
      done_ = true;
      return ops;
    }
  } else {
    APP_ASSIGN_OR_RETURN(clock, app_.load_sync_clock());
  }

  std::vector<sync_privacy::RowChange> changes;
  APP_TRY(rows_->next(changes, bound_));
  ops.reserve(ops.size() + changes.size());
  writes_.reserve(changes.size());
  std::vector<fin_db::sync_apply::SyncTomb> tombs;
  for (auto& change : changes) {
    auto& kept = rows_->kept(change.table, change.gid);
    if (change.kind == sync_privacy::RowChange::Kind::Withdraw) {
      auto floor = sync::parse_hlc_text(kept.tomb);
      APP_ASSIGN_OR_RETURN(const auto newest, newest_kept());
      if (!floor || (newest && *floor < *newest)) floor = newest;
      const auto stamp = sync::stamp_above(clock, now_, floor);
      kept.tomb = sync::hlc_text(stamp);
      tombs.push_back(fin_db::sync_apply::SyncTomb{change.table, change.gid, *kept.tomb});
      ops.push_back(Op::delete_(std::move(change.table), std::move(change.gid), stamp));
      continue;
    }
    // (A computer that moved here from another household sends what both agreed on under the
    // stamps it had there instead; and a field this pass already sent, a line of an account
    // shared again, say, keeps the stamp it went out under: the line was never exchanged, so
    // whatever is kept of it now was recorded by this pass.)
    const auto sent = kept.fields.find(change.field);
    const bool sent_before =
        sent != kept.fields.end() &&
        !sync::is_first_value_stamp(sync::parse_hlc_text(sent->second.at).value_or(Hlc{0, 0, {}}));
    if (change.first &&
        (agreed_.empty() || !agreed_.contains({change.table, change.gid, change.field})) &&
        !sent_before) {
      // What an import gave a line is stamped below every edit, by any computer: the same line
      // imported on the partner's computer too weighs only against what was done to it.
      const auto stamp = sync::first_value_stamp(clock.last.dev, change.value);
      auto at = first_stamp_text(stamp);
      writes_.push_back(
          fin_db::sync_apply::FieldWrite{change.table, change.gid, change.field, at,
                                         fin_json::json_value_to_string(change.value)});
      kept.fields.insert_or_assign(change.field,
                                   fin_db::sync_apply::KeptField{std::move(at), change.value});
      ops.push_back(Op::set(std::move(change.table), std::move(change.gid), std::move(change.field),
                            std::move(change.value), stamp));
      continue;
    }
    APP_TRY(set_change(change.table, change.gid, change.field, change.value, clock, &kept, ops));
  }
  changes.clear();
  // What the withdrawals forgot goes before what the piece records.
  APP_ASSIGN_OR_RETURN(const auto handled, rows_->end_piece());
  // Every row written here is in the books (it was read in this transaction), so the store's
  // check for fields of rows gone, made for each field written, is left out meanwhile, as when a
  // partner's changes are written.
  APP_TRY(fin_db::outbox::set_applying(db, true));
  APP_TRY(fin_db::sync_apply::put_fields(db, writes_));
  APP_TRY(fin_db::outbox::set_applying(db, false));
  writes_.clear();
  APP_TRY(fin_db::sync_apply::put_tombs(db, tombs));
  if (rows_->done()) {
    // Rows of rows gone since, of deletions of other tables: all read, none left to send.
    APP_TRY(fin_db::outbox::trim_outbox(db, max_seq_));
    done_ = true;
  } else {
    APP_TRY(fin_db::outbox::trim_outbox_rows(db, handled));
  }
  if (auto saved = app_.save_sync_clock(clock); !saved) return std::unexpected(saved.error());
  keep_ = true;
  return ops;
}

std::expected<void, std::string> Sender::after_break() {
  if (done_ || !rows_) return {};
  APP_ASSIGN_OR_RETURN(
      const bool added,
      app_.db().query_row("SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE seq > ?1)", {max_seq_},
                          [](const fin_db::Row& r) { return r.flag(0); }));
  if (added) rows_.reset();
  return {};
}

sync_privacy::PieceBound file_bound() {
  return sync_privacy::PieceBound{std::max<std::size_t>(sync::file_changes, 1),
                                  std::max<std::size_t>(sync::file_bytes, 1)};
}

}  // namespace

std::expected<std::vector<fin_sync::Op>, std::string> App::collect_outgoing_ops(std::uint64_t now) {
  Sender sender(*this, now, sync_privacy::PieceBound{});
  return sender.next();
}

// --- Snapshots and pruning --------------------------------------------------------------------

namespace {

std::expected<std::vector<Op>, std::string> read_unsent(const fin_db::DbConnection& db);

// This computer's change files and snapshots as far as its numbering goes: a regular file whose
// number it recorded ("sync.seq" and below) and, above that, one that opens as its own. Anything
// else named like them is a stray, whoever put it there: counting it would move the numbers to
// where no partner reads, so it is left alone (and named).
struct OwnFiles {
  std::vector<std::uint64_t> files;      // ascending
  std::vector<std::uint64_t> snapshots;  // ascending
  std::set<std::uint64_t> taken;         // every change-file name there, own or stray
  std::vector<std::string> strays;       // their names
  std::optional<fin_sync::folder::IoError> unlisted;
};

// Own files above "sync.seq" are few (the number was lost with an older database) and opened
// once per pass or more; what they turned out to be is kept for as long as they stand unchanged.
class OwnVerdicts {
 public:
  std::optional<bool> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = verdicts_.find(key);
    if (found == verdicts_.end()) return std::nullopt;
    return found->second;
  }
  void add(const std::string& key, bool own) {
    const std::lock_guard lock(mutex_);
    if (verdicts_.size() >= 256) verdicts_.clear();
    verdicts_[key] = own;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, bool> verdicts_;
};

OwnVerdicts& own_verdicts() {
  static OwnVerdicts verdicts;
  return verdicts;
}

bool opens_as_own(const std::filesystem::path& folder, const SyncKeys& keys, std::string_view own,
                  const fin_sync::folder::NumberedEntry& entry) {
  auto file = entry.snapshot ? fin_sync::folder::open_snapshot_file(folder, own, entry.number)
                             : fin_sync::folder::open_batch_file(folder, own, entry.number);
  if (!file) return false;
  const auto household =
      entry.snapshot ? fin_sync::seal::snapshot_household(keys.household) : keys.household;
  const auto key = fmt::format("{}|{}|{}|{}", file->identity(), household, own,
                               fin_sync::pair::hex(keys.signer.public_key()));
  if (const auto known = own_verdicts().find(key)) return *known;
  // In parts, its changes passed over: a snapshot may hold a whole book.
  const bool opens =
      fin_sync::seal::open_batch_file_head(std::move(*file), household, own, entry.number,
                                           keys.household_key, keys.signer.public_key())
          .has_value();
  own_verdicts().add(key, opens);
  return opens;
}

OwnFiles own_files(const std::filesystem::path& folder, const SyncKeys& keys, std::string_view own,
                   std::uint64_t seq) {
  OwnFiles out;
  auto entries = fin_sync::folder::numbered_entries(folder, own);
  if (!entries) {
    out.unlisted = std::move(entries).error();
    return out;
  }
  std::sort(entries->begin(), entries->end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
  for (const auto& entry : *entries) {
    if (!entry.snapshot) out.taken.insert(entry.number);
    if (!entry.regular || (entry.number > seq && !opens_as_own(folder, keys, own, entry))) {
      out.strays.push_back(entry.name);
      continue;
    }
    (entry.snapshot ? out.snapshots : out.files).push_back(entry.number);
  }
  std::sort(out.files.begin(), out.files.end());
  std::sort(out.snapshots.begin(), out.snapshots.end());
  return out;
}

std::expected<std::uint64_t, std::string> recorded_seq(const fin_db::DbConnection& db) {
  APP_ASSIGN_OR_RETURN(const auto text, fin_db::settings::get(db, "sync.seq"));
  return parse_u64(text).value_or(0);
}

// A kept stamp and value, or a delete stamp, as a change without base under its own stamp;
// only one of `writer`'s when one is given. Unreadable stamps are left out.
std::optional<Op> op_of_field(const fin_db::sync_apply::SyncField& field,
                              std::optional<std::string_view> writer) {
  auto stamp = sync::parse_hlc_text(field.at);
  if (!stamp || (writer && stamp->dev != *writer)) return std::nullopt;
  auto value = fin_json::json_read_value(field.value);
  return Op::set(field.table, field.gid, field.field, value ? std::move(*value) : fin_json::Value(),
                 std::move(*stamp));
}

std::optional<Op> op_of_tomb(const fin_db::sync_apply::SyncTomb& tomb,
                             std::optional<std::string_view> writer) {
  auto stamp = sync::parse_hlc_text(tomb.at);
  if (!stamp || (writer && stamp->dev != *writer)) return std::nullopt;
  return Op::delete_(tomb.table, tomb.gid, std::move(*stamp));
}

// Every kept stamp and value, and every delete stamp, as changes (op_of_field, op_of_tomb).
std::vector<Op> ops_of_states(const fin_db::sync_apply::SyncStates& states,
                              std::optional<std::string_view> writer) {
  std::vector<Op> ops;
  ops.reserve(states.fields.size() + states.tombs.size());
  for (const auto& field : states.fields) {
    if (auto op = op_of_field(field, writer)) ops.push_back(std::move(*op));
  }
  for (const auto& tomb : states.tombs) {
    if (auto op = op_of_tomb(tomb, writer)) ops.push_back(std::move(*op));
  }
  return ops;
}

}  // namespace

std::expected<void, std::string> App::resume_household_sync(std::string_view old_device) {
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  if (auto on = set_sync_recording(true); !on) return on;
  // What this computer deleted while it was away went to its trash with nothing noting it: a
  // line there that is still alive in what was exchanged goes out as deleted, as do the deletes
  // and withdrawals it had not sent when it left (a row brought back since goes out as a row).
  APP_ASSIGN_OR_RETURN(
      const auto trashed,
      db_.query_list("SELECT DISTINCT json_extract(row_json, '$.gid') FROM txn_trash WHERE "
                     "json_valid(row_json) AND json_extract(row_json, '$.gid') IS NOT NULL AND "
                     "NOT EXISTS (SELECT 1 FROM txn t WHERE t.gid = json_extract(row_json, "
                     "'$.gid')) AND EXISTS (SELECT 1 FROM sync_field f WHERE f.tbl = 'txn' AND "
                     "f.gid = json_extract(row_json, '$.gid'))",
                     {}, [](const fin_db::Row& r) { return r.text(0); }));
  APP_ASSIGN_OR_RETURN(const auto kept, fin_db::sync_apply::kept_rows(db_, "txn", trashed));
  std::vector<fin_json::Value> gone;
  for (const auto& [gid, row] : kept) {
    const auto tomb = row.tomb ? sync::parse_hlc_text(*row.tomb) : std::nullopt;
    const bool alive = std::any_of(row.fields.begin(), row.fields.end(), [&](const auto& field) {
      const auto at = sync::parse_hlc_text(field.second.at);
      return at && (!tomb || *tomb < *at);
    });
    if (alive) gone.emplace_back(gid);
  }
  APP_TRY(db_.execute(
      "INSERT INTO sync_outbox(tbl, rid, gid, field, del, ms) SELECT 'txn', NULL, value, '', 1, "
      "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) FROM json_each(?1) WHERE value "
      "NOT IN (SELECT gid FROM sync_outbox WHERE tbl = 'txn' AND del = 1 AND gid IS NOT NULL)",
      {fin_json::json_value_to_string(fin_json::Value(std::move(gone)))}));
  for (const std::string_view table : {"account", "txn", "document"}) {
    APP_TRY(
        db_.execute(fmt::format("DELETE FROM sync_outbox WHERE tbl = '{0}' AND del = 1 AND "
                                "gid IN (SELECT gid FROM {0} WHERE gid IS NOT NULL)",
                                table)));
  }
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
  // What was kept from the household before is not this household's until the book went out
  // under the sharing rules.
  APP_ASSIGN_OR_RETURN(const auto moved, fin_db::settings::get(db_, sync::kMovedKey));
  APP_ASSIGN_OR_RETURN(const auto read, read_cursors(keys));
  const auto write_failure = [](const fin_sync::folder::IoError& error) {
    return std::unexpected(
        fmt::format("Couldn't write a snapshot to the household folder: {}", io_text(error)));
  };
  // Written as the states are read, sealed and signed in parts: a book of any size takes the
  // memory of a part. The snapshot takes its name only once it is whole and signed.
  auto draft = fin_sync::folder::SnapshotDraft::create(folder, own, number);
  if (!draft) return write_failure(draft.error());
  auto sealer =
      fin_sync::seal::BatchSealer::start(*draft, fin_sync::seal::snapshot_household(keys.household),
                                         own, number, keys.household_key, keys.signer);
  if (!sealer) return write_failure(sealer.error());
  std::optional<fin_sync::folder::IoError> failed;
  const auto add = [&](std::optional<Op> op) {
    if (!op) return true;
    auto added = (*sealer)->add(*op);
    if (!added) failed = std::move(added).error();
    return added.has_value();
  };
  if (!moved) {
    APP_TRY(fin_db::sync_apply::each_field_state(
        db_,
        [&](const fin_db::sync_apply::SyncField& field) {
          return add(op_of_field(field, std::nullopt));
        },
        [&](const fin_db::sync_apply::SyncTomb& tomb) {
          return add(op_of_tomb(tomb, std::nullopt));
        }));
  }
  if (failed) return write_failure(*failed);
  if (auto finished = (*sealer)->finish(read, 1); !finished) {
    return write_failure(finished.error());
  }
  if (auto placed = draft->finish(); !placed) return write_failure(placed.error());
  return {};
}

std::expected<std::optional<std::uint64_t>, std::string> App::partners_read(
    const std::filesystem::path& folder, const SyncKeys& keys) const {
  // A claim past the last file this computer wrote (a partner's, kept by an earlier version)
  // counts as nothing read: pruning goes by numbers this computer wrote.
  APP_ASSIGN_OR_RETURN(const auto seq, recorded_seq(db_));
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
    auto claimed = parse_u64(read).value_or(0);
    if (claimed > seq) claimed = 0;
    lowest = std::min(lowest.value_or(UINT64_MAX), claimed);
  }
  return lowest;
}

std::expected<void, std::string> App::stand_in_for_lost_files(const SyncKeys& keys,
                                                              std::string_view own,
                                                              std::uint64_t seq,
                                                              SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto read, partners_read(keys.folder, keys));
  if (!read || *read >= seq) return {};
  const auto mine = own_files(keys.folder, keys, own, seq);
  if (mine.unlisted) return {};
  // Files at or below what every partner has read may be pruned, and a snapshot stands for the
  // files up to its number; every other number up to the latest must still be there.
  auto covered = *read;
  if (!mine.snapshots.empty()) covered = std::max(covered, mine.snapshots.back());
  const std::set<std::uint64_t> present(mine.files.begin(), mine.files.end());
  if (covered >= seq) return {};
  // Counted from the files there, never number by number: "sync.seq" may stand far above them.
  const auto there = static_cast<std::uint64_t>(
      std::distance(present.upper_bound(covered), present.upper_bound(seq)));
  const std::uint64_t lost = seq - covered - there;
  if (lost == 0) return {};
  auto first = covered + 1;
  while (present.contains(first)) ++first;
  const std::optional<std::uint64_t> first_lost = first;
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
  APP_ASSIGN_OR_RETURN(const auto seq, recorded_seq(db_));
  // An own folder that can't be listed was named by the pass already.
  const auto mine = own_files(folder, keys, own, seq);
  if (mine.unlisted || mine.files.size() <= limit) return {};
  const auto top = mine.files.back();
  APP_ASSIGN_OR_RETURN(const auto read, partners_read(folder, keys));
  // A partner that takes this computer's files as they come (it said how far it has read, or
  // its own files are read here) reads those past its cursor one by one, never a snapshot
  // beside them. While more than the limit lie past what the slowest of them has read (a big
  // import just sent), a snapshot now would be written for no one, as large as the book; the
  // first pass after they were read writes it and removes them. While no partner has been
  // heard from yet (this computer just joined with its book, or started the household with it)
  // and every one of its files is there (none pruned, none a snapshot stands for, none
  // missing), the partners read them from the first the same way: the book goes once, as its
  // files. A partner not heard from beside others that read may need the snapshot, and so may a
  // computer that joins later once files are gone: those keep it written.
  if (read && !keys.partners.empty()) {
    const bool every_file_there = mine.snapshots.empty() && mine.files.front() == 1 &&
                                  mine.files.back() == mine.files.size();
    bool every_one_reads = true;
    bool none_heard = true;
    for (const auto& [partner, key] : keys.partners) {
      APP_ASSIGN_OR_RETURN(const auto said,
                           fin_db::settings::get(db_, fmt::format("sync.read_by.{}", partner)));
      APP_ASSIGN_OR_RETURN(const auto cursor, fin_db::sync_apply::device_cursor(db_, partner));
      const auto claimed = parse_u64(said).value_or(0);
      if ((claimed > 0 && claimed <= seq) || cursor > 0) {
        none_heard = false;
      } else {
        every_one_reads = false;
      }
    }
    if (none_heard && every_file_there) every_one_reads = true;
    const auto unread = static_cast<std::size_t>(std::distance(
        std::upper_bound(mine.files.begin(), mine.files.end(), *read), mine.files.end()));
    if (every_one_reads && unread > limit) return {};
  }
  if (auto written = write_household_snapshot(folder, keys, top); !written) return written;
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

// A partner's change file as it was read: its changes, but for those refused alone as they were
// read (too long, or of the wrong kind for their field), which are never kept; what they were.
struct PartnerBatch {
  fin_sync::Batch batch;
  std::vector<sync::RefusedChange> refused;
};

// A partner's change file checked and read in parts: memory holds its changes, one value being
// read and a part of the file, never the file whole nor a value longer than a change may be.
std::expected<PartnerBatch, fin_sync::seal::FileRefusal> open_partner_file(
    fin_sync::folder::HouseholdFile file, const SyncKeys& keys, std::string_view device,
    std::uint64_t number, const fin_sync::PublicKey& key) {
  auto signed_file = fin_sync::seal::verify_batch_file(std::move(file), key);
  if (!signed_file) return std::unexpected(std::move(signed_file).error());
  PartnerBatch out;
  try {
    auto head = fin_sync::seal::read_signed_batch(
        *signed_file, keys.household, device, number, keys.household_key,
        [&](Op&& op) -> std::expected<void, std::string> {
          if (auto refused = sync::change_refusal(op)) {
            out.refused.push_back(std::move(*refused));
          } else {
            out.batch.ops.push_back(std::move(op));
          }
          return {};
        },
        [&](fin_sync::OversizedOp&& op) -> std::expected<void, std::string> {
          out.refused.push_back(sync::oversized_change(op));
          return {};
        },
        fin_sync::ChangeChecks{[&](fin_sync::UnkeptOp&& op) -> std::expected<void, std::string> {
                                 out.refused.push_back(sync::unkept_change(op));
                                 return {};
                               },
                               &sync::unkept_value});
    if (!head) return std::unexpected(std::move(*head.error().refusal));
    out.batch.schema = head->schema;
    out.batch.household = std::move(head->household);
    out.batch.device = std::move(head->device);
    out.batch.seq = head->seq;
    out.batch.read = std::move(head->read);
    out.batch.skipped = head->skipped;
    out.batch.setting_parts = head->setting_parts;
  } catch (const std::bad_alloc&) {
    const auto code = std::make_error_code(std::errc::not_enough_memory);
    return std::unexpected(
        fin_sync::seal::FileRefusal{fin_sync::folder::IoError{code, code.message()}});
  }
  return out;
}

// The lowest of the numbers right below `number` that the file's writer says it passed over; the
// file's own number when it passed over none (or is of an earlier version, which doesn't say).
std::uint64_t lowest_written_before(const fin_sync::Batch& batch, std::uint64_t number) {
  if (batch.skipped == 0) return number;
  return batch.skipped >= number ? 1 : number - batch.skipped;
}

// What partner files that opened said of the numbers their writer passed over, by the file as
// it stands (its identity and key): a file that has to wait for a number below it is not read
// again at every pass while it waits. What a file signed says of its writer's series holds for
// good, so a file changed since without a trace changes nothing of it.
class Following {
 public:
  std::optional<std::uint64_t> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = lowest_.find(key);
    if (found == lowest_.end()) return std::nullopt;
    return found->second;
  }
  void add(const std::string& key, std::uint64_t lowest) {
    const std::lock_guard lock(mutex_);
    if (lowest_.size() >= 256) lowest_.clear();
    lowest_[key] = lowest;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> lowest_;
};

Following& following() {
  static Following files;
  return files;
}

}  // namespace

std::expected<SyncRunReport, std::string> App::sync_round(const SyncKeys& keys, std::uint64_t now,
                                                          const BetweenFiles& between_files) {
  SyncRunReport report;
  APP_ASSIGN_OR_RETURN(const auto own, device_id());
  // A computer removed by its partner, or whose folder is gone for a reason not known yet,
  // writes nothing: a file would bring its folder back where the partner removed it.
  APP_ASSIGN_OR_RETURN(const auto held_out, sync::held_out_of_folder(db_, keys, own, now));
  if (held_out) {
    report.problems.push_back(*held_out);
    return report;
  }
  // A pass commits once per file it writes or takes in, and a partner's big import comes as
  // many files whose changes share pages (the field states above all): the log is folded into
  // the store every few files instead of after each.
  const fin_db::FewerCheckpoints fewer_checkpoints(db_);
  // What a write of this computer's left when it never finished (the program or the computer
  // stopped part way: a snapshot's temporary file may be as large as the snapshot) would stay in
  // its folder for good, the next write taking another name. Such a file goes once nothing has
  // written to it for a while; an own folder that can't be listed is named below.
  (void)fin_sync::folder::remove_stale_temporaries(keys.folder, own,
                                                   fin_sync::folder::kStaleTemporaryAfter);

  // This computer's changes, a file at a time. A file's changes are collected, written and
  // noted as sent in one transaction, committed only once the file is in the folder: a pass
  // stopped before that leaves the outbox as it was, and the next pass sends it. A failure
  // after the collection that the pass sees (the folder, the write, the notes after it) keeps
  // the changes as unsent in that transaction instead, so that none is lost there either; the
  // next file carries them again under the same stamps, and a partner that took them already
  // passes over the repeat. The next file's changes are collected only once this one is
  // written.
  // What a store kept by an earlier version needs once goes out with this pass.
  APP_TRY(settle_taken_over(now));
  Sender sender(*this, now, file_bound());
  std::optional<OwnFiles> mine;
  std::optional<std::uint64_t> written;  // the number of the file written last
  for (;;) {
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
    APP_ASSIGN_OR_RETURN(auto to_send, read_unsent(db_));
    {
      APP_ASSIGN_OR_RETURN(auto fresh, sender.collect());
      if (to_send.empty()) {
        to_send = std::move(fresh);
      } else {
        to_send.reserve(to_send.size() + fresh.size());
        std::move(fresh.begin(), fresh.end(), std::back_inserter(to_send));
      }
    }
    // What was collected stays recorded and out of the outbox when the file isn't written: it is
    // kept as unsent, and the transaction committed.
    const auto keep_unsent = [&]() -> std::expected<void, std::string> {
      if (!to_send.empty()) {
        APP_TRY(fin_db::settings::set(db_, "sync.unsent", fin_sync::op_list_to_json(to_send)));
      }
      APP_TRY(tx.commit());
      return {};
    };
    const auto fail_keeping = [&](std::string failure) -> std::unexpected<std::string> {
      if (auto kept = keep_unsent(); !kept) return std::unexpected(std::move(kept).error());
      return std::unexpected(std::move(failure));
    };

    if (!mine) {
      // This computer's own files, which its numbering goes by; strays among them are named.
      auto recorded = recorded_seq(db_);
      if (!recorded) return fail_keeping(recorded.error());
      mine = own_files(keys.folder, keys, own, *recorded);
      if (mine->unlisted) {
        report.problems.push_back(fmt::format("This computer's folder ({}) couldn't be read: {}.",
                                              own, io_text(*mine->unlisted)));
      }
      for (const auto& name : mine->strays) {
        report.problems.push_back(fmt::format(
            "An entry in this computer's folder ({}/{}) isn't one of its own files; it was left "
            "alone.",
            own, name));
      }
    }
    if (to_send.empty()) {
      APP_TRY(tx.commit());
      if (sender.done()) break;
      continue;
    }

    // One above every number this computer may have used: the stored one, its files and its
    // snapshot (a database restored from an older copy must not reuse a number; pruning always
    // leaves a snapshot at the highest number it removed). What a partner says it has read
    // never moves it: a claim past what this computer wrote is ignored (see apply_with), and
    // one within it is below this already. A name a stray holds is passed over, and the file
    // says how many were (its "skipped"), so that the partner waits for none of them; the
    // numbers never wrap.
    std::optional<std::uint64_t> next;
    auto top = written.value_or(0);
    if (!written) {
      auto recorded = recorded_seq(db_);
      if (!recorded) return fail_keeping(recorded.error());
      top = *recorded;
      if (!mine->files.empty()) top = std::max(top, mine->files.back());
      if (!mine->snapshots.empty()) top = std::max(top, mine->snapshots.back());
    }
    for (auto n = top; n < std::numeric_limits<std::uint64_t>::max();) {
      ++n;
      if (!mine->taken.contains(n)) {
        next = n;
        break;
      }
    }
    if (!next) {
      report.problems.push_back(
          fmt::format("This computer's next change file has no number left after {}; its "
                      "changes weren't sent.",
                      std::numeric_limits<std::uint64_t>::max()));
      APP_TRY(keep_unsent());
      break;
    }
    // A household folder that is gone (a drive not mounted) is not made anew here, where no
    // partner would read what is written.
    std::error_code gone;
    if (!std::filesystem::is_directory(keys.folder, gone)) {
      return fail_keeping(
          fmt::format("Couldn't write to the household folder: {}",
                      (gone ? gone : std::make_error_code(std::errc::not_a_directory)).message()));
    }
    const auto number = *next;
    const auto sent = to_send.size();
    auto batch = fin_sync::Batch::new_(keys.household, own, number, std::move(to_send));
    batch.skipped = number - top - 1;
    batch.setting_parts = 1;
    // From here on the changes are the batch's: kept from it when the write fails.
    const auto keep_batch = [&](std::string failure) {
      to_send = std::move(batch.ops);
      return fail_keeping(std::move(failure));
    };
    {
      auto read = read_cursors(keys);
      if (!read) return keep_batch(read.error());
      batch.read = std::move(*read);
    }
    {
      const auto bytes = fin_sync::seal::seal_batch(batch, keys.household_key, keys.signer);
      if (auto wrote = fin_sync::folder::write_batch_file(keys.folder, own, number, bytes);
          !wrote) {
        return keep_batch(
            fmt::format("Couldn't write to the household folder: {}", io_text(wrote.error())));
      }
    }
    {
      const auto noted = [&]() -> std::expected<void, std::string> {
        APP_TRY(fin_db::settings::set(db_, "sync.seq", std::to_string(number)));
        APP_TRY(fin_db::settings::set(db_, "sync.unsent", "[]"));
        APP_TRY(sync::note_sent_top(db_, number, batch.ops, own));
        return {};
      }();
      if (!noted) return keep_batch(noted.error());
    }
    APP_TRY(tx.commit());
    report.sent += sent;
    written = number;
    if (sender.done()) break;
    batch = {};
    if (between_files) {
      if (!between_files()) return report;
      APP_TRY(sender.after_break());
    }
  }

  APP_ASSIGN_OR_RETURN(const auto own_seq_text, fin_db::settings::get(db_, "sync.seq"));
  const auto own_seq = parse_u64(own_seq_text).value_or(0);
  APP_TRY(stand_in_for_lost_files(keys, own, own_seq, report));
  // The highest number this computer wrote, as far as it knows: what a partner may have read.
  auto written_top = own_seq;
  if (mine && !mine->files.empty()) written_top = std::max(written_top, mine->files.back());
  if (mine && !mine->snapshots.empty()) {
    written_top = std::max(written_top, mine->snapshots.back());
  }

  // Set once the caller asked between two files to stop: the files not merged yet wait for the
  // next pass, and what this pass noted of those it merged is kept.
  bool stopping = false;

  // One partner batch, whole or not at all: the kept stamps, its rows, the rematch, the clock,
  // the cursor and (for the partner's latest batch) what it has read of ours. False when it was
  // refused and the device waits.
  // The steps of one batch, given what its writer had seen; a snapshot's file refused while it
  // was read is told apart from the store's failures by `refused`.
  using BatchSteps =
      std::function<std::expected<SyncApplyReport, SyncApplyFailure>(const BatchSource& source)>;
  const auto apply_with =
      [&](std::string_view device, bool snapshot, bool setting_parts,
          const std::map<std::string, std::uint64_t>& batch_read, std::uint64_t number,
          std::string_view problem, bool latest, const BatchSteps& steps,
          const std::optional<std::string>* refused = nullptr) -> std::expected<bool, std::string> {
    APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
    // A snapshot carries no bases: whether its writer had seen a value of ours it replaces is
    // known from how far it had read this computer's files.
    // A file's refunds and transfers are matched once, after the last batch of the pass:
    // matched after each, a pass over many files would go over the days of all it wrote before
    // again. A snapshot, which may rewrite the whole book, is matched within its own apply.
    BatchSource source{device, SnapshotSight::none, std::nullopt, !snapshot, setting_parts};
    if (const auto read = batch_read.find(own); read != batch_read.end()) {
      source.read_own = read->second;
    }
    if (snapshot) {
      const auto read_ours = batch_read.find(own);
      source.sight = read_ours != batch_read.end() && read_ours->second >= own_seq
                         ? SnapshotSight::all
                         : SnapshotSight::all_but_own;
    }
    auto applied = steps(source);
    if (!applied && refused != nullptr && *refused) {
      // Nothing of it stays: the transaction goes with it.
      report.problems.push_back(fmt::format(fmt::runtime(problem), **refused));
      return false;
    }
    if (!applied) {
      if (!applied.error().row_refused) return std::unexpected(applied.error().text);
      report.problems.push_back(fmt::format(fmt::runtime(problem), applied.error().text));
      return false;
    }
    if (latest) {
      // A partner that says it has read past what this computer wrote is wrong (a fault of its
      // own, or of whatever signed in its name): numbering and pruning go by what was written,
      // and the claim is named once.
      const auto claim = batch_read.find(own);
      if (claim != batch_read.end() && claim->second > written_top) {
        const auto key = fmt::format("sync.read_claim_ignored.{}", device);
        APP_ASSIGN_OR_RETURN(const auto named, fin_db::settings::get(db_, key));
        const auto claimed = std::to_string(claim->second);
        if (named != claimed) {
          APP_TRY(fin_db::settings::set(db_, key, claimed));
          report.problems.push_back(
              fmt::format("Your partner's computer ({}) says it has read this computer's change "
                          "files up to {}, past the last one this computer wrote; that was "
                          "ignored.",
                          device, claimed));
        }
      } else if (auto noted = note_partner_read(device, own, batch_read); !noted) {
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
    report.problems.insert(report.problems.end(), applied->notices.begin(), applied->notices.end());
    applied->refused.clear();
    applied->notices.clear();
    report.merge.add(*applied);
    ++report.files_read;
    if (touches_rule_settings(applied->settings_changed)) rebuild_rules();
    if (between_files && !stopping && !between_files()) stopping = true;
    return true;
  };

  // One partner batch, whole or not at all: the kept stamps, its rows, the rematch, the clock,
  // the cursor and (for the partner's latest batch) what it has read of ours. False when it was
  // refused and the device waits.
  const auto apply_one = [&](std::string_view device, const PartnerBatch& opened,
                             std::uint64_t number, std::string_view problem,
                             bool latest) -> std::expected<bool, std::string> {
    const auto& batch = opened.batch;
    return apply_with(
        device, batch.household == fin_sync::seal::snapshot_household(keys.household),
        batch.setting_parts != 0, batch.read, number, problem, latest,
        [&](const BatchSource& source) -> std::expected<SyncApplyReport, SyncApplyFailure> {
          auto applied = apply_batch_steps(batch.ops, now, source);
          // The changes refused as the file was read count as any refused while it is applied,
          // their rows named as the books now show them.
          if (applied && !opened.refused.empty()) {
            std::vector<std::string> words;
            for (const auto& refused : opened.refused) {
              auto named = sync::refused_change_words(db_, refused);
              if (!named) return std::unexpected(SyncApplyFailure{std::move(named).error(), false});
              words.push_back(std::move(*named));
            }
            applied->ignored += opened.refused.size();
            applied->refused.insert(applied->refused.begin(),
                                    std::make_move_iterator(words.begin()),
                                    std::make_move_iterator(words.end()));
          }
          return applied;
        });
  };

  // What can't be listed is named: a partner's changes must not stop arriving unseen.
  const auto folder_problem = [](std::string_view device, const fin_sync::folder::IoError& error) {
    return fmt::format("A partner's folder ({}) couldn't be read: {}.", device, io_text(error));
  };

  // The problem line of a partner file, its reason still to fill in.
  const auto file_problem = [](std::string_view device, std::uint64_t number) {
    return fmt::format("A partner file ({}/{}) was not merged: {{}}.", device, number);
  };

  // A partner file read and opened, or why it can't be (the text its problem line gives).
  const auto try_open = [&](std::string_view device, const fin_sync::PublicKey& key,
                            std::uint64_t number) -> std::expected<PartnerBatch, std::string> {
    auto file = fin_sync::folder::open_batch_file(keys.folder, device, number);
    if (!file) return std::unexpected(io_text(file.error()));
    auto batch = open_partner_file(std::move(*file), keys, device, number, key);
    if (!batch) return std::unexpected(batch.error().text());
    return std::move(*batch);
  };
  // The same with its problem line given when it can't be opened.
  const auto open_file = [&](std::string_view device, const fin_sync::PublicKey& key,
                             std::uint64_t number) -> std::optional<PartnerBatch> {
    auto batch = try_open(device, key, number);
    if (!batch) {
      report.problems.push_back(
          fmt::format(fmt::runtime(file_problem(device, number)), batch.error()));
      return std::nullopt;
    }
    return std::move(*batch);
  };

  // A partner snapshot that opens: its signature checked, its tag too and what it holds besides
  // its changes read, all in parts; nothing of its changes is kept before they are applied.
  struct OpenedSnapshot {
    fin_sync::seal::SignedFile file;
    fin_sync::BatchHead head;
    std::uint64_t number = 0;
  };
  const auto snapshot_household = fin_sync::seal::snapshot_household(keys.household);

  // The partner's highest snapshot numbered at least `from` that reads and opens. A snapshot that
  // can't be read (a folder of that name, for one) is passed over with a problem line naming it;
  // one that doesn't open ends the search with its line.
  const auto open_snapshot =
      [&](std::string_view device, const fin_sync::PublicKey& key,
          std::uint64_t from) -> std::expected<std::optional<OpenedSnapshot>, std::string> {
    auto listed = fin_sync::folder::snapshot_numbers(keys.folder, device);
    if (!listed) {
      report.problems.push_back(folder_problem(device, listed.error()));
      return std::nullopt;
    }
    for (auto it = listed->rbegin(); it != listed->rend() && *it >= from; ++it) {
      const auto unreadable = [&](std::string_view why) {
        report.problems.push_back(fmt::format("A partner file ({}/{}) was not merged: {}.", device,
                                              fin_sync::folder::snapshot_file_name(*it), why));
      };
      const auto not_merged = [&](const fin_sync::seal::FileRefusal& why) {
        report.problems.push_back(
            fmt::format("A partner snapshot ({}) was not merged: {}.", device, why.text()));
      };
      auto file = fin_sync::folder::open_snapshot_file(keys.folder, device, *it);
      if (!file) {
        unreadable(io_text(file.error()));
        continue;
      }
      auto signed_file = fin_sync::seal::verify_batch_file(std::move(*file), key);
      if (!signed_file &&
          std::holds_alternative<fin_sync::folder::IoError>(signed_file.error().why)) {
        unreadable(signed_file.error().text());
        continue;
      }
      if (!signed_file) {
        not_merged(signed_file.error());
        return std::nullopt;
      }
      // The read map decides how the changes are weighed, and it comes after them in the file:
      // a first read takes it (and checks the tag) with the changes passed over.
      auto head = fin_sync::seal::read_signed_batch(*signed_file, snapshot_household, device, *it,
                                                    keys.household_key, {});
      if (!head) {
        const auto& why = *head.error().refusal;
        if (std::holds_alternative<fin_sync::folder::IoError>(why.why)) {
          unreadable(why.text());
          continue;
        }
        not_merged(why);
        return std::nullopt;
      }
      return std::optional<OpenedSnapshot>(
          OpenedSnapshot{std::move(*signed_file), std::move(*head), *it});
    }
    return std::nullopt;
  };

  // A partner snapshot applied as it is read a second time, in parts, inside the one transaction
  // of its apply: a file that fails part way (changed while it was read, or a change that
  // doesn't read) leaves nothing of it, and the device waits.
  const auto apply_snapshot = [&](std::string_view device, const OpenedSnapshot& opened,
                                  std::string_view problem,
                                  bool latest) -> std::expected<bool, std::string> {
    std::optional<std::string> refused;
    const ChangeStream changes = [&](const ChangeSink& sink) -> std::expected<void, std::string> {
      auto read = fin_sync::seal::read_signed_batch(opened.file, snapshot_household, device,
                                                    opened.number, keys.household_key, sink);
      if (read) return {};
      if (read.error().refusal) {
        refused = read.error().refusal->text();
        return std::unexpected(*refused);
      }
      return std::unexpected(std::move(read.error().sink_error));
    };
    return apply_with(
        device, true, opened.head.setting_parts != 0, opened.head.read, opened.number, problem,
        latest,
        [&](const BatchSource& source) {
          return apply_snapshot_steps(*this, changes, now, source);
        },
        &refused);
  };

  auto listed_devices = fin_sync::folder::list_device_folders(keys.folder);
  if (!listed_devices) {
    report.problems.push_back(fmt::format("The household folder ({}) couldn't be read: {}.",
                                          keys.folder.string(), io_text(listed_devices.error())));
  }
  const auto devices =
      listed_devices ? std::move(*listed_devices) : fin_sync::folder::DeviceFolders{};
  for (const auto& [device, error] : devices.unreadable) {
    if (device != own) report.problems.push_back(folder_problem(device, error));
  }
  for (const auto& device : devices.ids) {
    if (stopping) break;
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
    if (!listed) {
      report.problems.push_back(folder_problem(device, listed.error()));
      continue;
    }
    const std::set<std::uint64_t> numbers(listed->begin(), listed->end());
    APP_ASSIGN_OR_RETURN(auto passed, passed_over(db_, device));
    const auto passed_before = passed;

    // Files passed over earlier are merged when they turn up after all; their stamps weigh as
    // any others. A snapshot of the partner's numbered at or above them stands in for them.
    for (auto it = passed.begin(); it != passed.end() && !stopping;) {
      if (!numbers.contains(*it)) {
        ++it;
        continue;
      }
      auto batch = open_file(device, key, *it);
      if (!batch || batch->batch.schema > 1) {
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
      auto batch = try_open(device, key, number);
      if (!batch || batch->batch.schema > 1) return false;
      return apply_one(device, *batch, number, file_problem(device, number), false);
    };
    for (auto it = behind.begin(); it != behind.end() && !stopping;) {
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
      APP_ASSIGN_OR_RETURN(auto opened, open_snapshot(device, key, from));
      if (!opened) return false;
      if (opened->head.schema > 1) {
        report.merge.too_new += opened->head.ops;
        return false;
      }
      const auto s = opened->number;
      const auto problem = fmt::format("A partner snapshot ({}) was not merged: {{}}.", device);
      APP_ASSIGN_OR_RETURN(const bool applied,
                           apply_snapshot(device, *opened, problem, s > cursor));
      if (!applied) return false;
      // The files the snapshot carried past that are here are merged behind it: what they hold
      // that it doesn't (of a row withdrawn or deleted by then) lands as it would have in order,
      // and the rest is older than the snapshot and changes nothing. One that can't be opened
      // yet (a copy cut short, or a forged file in its place, named already) is tried again on
      // later passes.
      for (auto it = numbers.upper_bound(cursor); it != numbers.end() && *it < s; ++it) {
        // A pass stopping here leaves them to be tried by the next.
        if (stopping) {
          behind.insert(*it);
          continue;
        }
        APP_ASSIGN_OR_RETURN(const bool merged, merge_behind(*it));
        if (!merged) behind.insert(*it);
      }
      std::erase_if(passed, [&](std::uint64_t m) { return m <= s; });
      cursor = std::max(cursor, s);
      return true;
    };
    if (!passed.empty() && !stopping) APP_TRY(try_snapshot(*passed.begin()));

    // A file that says how many numbers right below it its writer passed over tells that none
    // of them is the writer's: nothing waits for them, and those passed over here already are
    // forgotten.
    const auto forget_unwritten = [&](const PartnerBatch& opened, std::uint64_t number) {
      const auto lowest = lowest_written_before(opened.batch, number);
      std::erase_if(passed, [&](std::uint64_t m) { return m >= lowest && m < number; });
    };

    // The lowest later file that opens, when it follows the cursor in its writer's series (the
    // entries between were never the writer's files: anyone who can write to the folder can put
    // one there), is merged now; true then, false when it was refused, none when no such file
    // is there. What the entries passed over were is named.
    const auto merge_past_unwritten =
        [&](std::uint64_t next) -> std::expected<std::optional<bool>, std::string> {
      std::vector<std::string> odd;
      for (auto it = numbers.upper_bound(next); it != numbers.end(); ++it) {
        const auto number = *it;
        auto file = fin_sync::folder::open_batch_file(keys.folder, device, number);
        const auto seen =
            file ? std::optional(fmt::format("{}|{}", file->identity(), fin_sync::pair::hex(key)))
                 : std::nullopt;
        // A file known to follow a number of its writer's above the cursor isn't read again.
        if (seen) {
          if (const auto lowest = following().find(*seen); lowest && *lowest > next) {
            return std::nullopt;
          }
        }
        auto opened = file ? open_partner_file(std::move(*file), keys, device, number, key)
                           : std::expected<PartnerBatch, fin_sync::seal::FileRefusal>(
                                 std::unexpected(fin_sync::seal::FileRefusal{file.error()}));
        if (!opened) {
          odd.push_back(
              fmt::format(fmt::runtime(file_problem(device, number)), opened.error().text()));
          continue;
        }
        if (opened->batch.schema > 1) return std::nullopt;
        const auto lowest = lowest_written_before(opened->batch, number);
        if (seen) following().add(*seen, lowest);
        if (lowest > next) return std::nullopt;
        report.problems.insert(report.problems.end(), odd.begin(), odd.end());
        APP_ASSIGN_OR_RETURN(const bool applied, apply_one(device, *opened, number,
                                                           file_problem(device, number), true));
        if (!applied) return false;
        forget_unwritten(*opened, number);
        cursor = number;
        return true;
      }
      return std::nullopt;
    };

    // While a file is merged, the one after it in the series is read and checked on another
    // thread: reading, checking and decrypting the files of a big import costs a good part of
    // taking them in, and needs nothing of the store. One file at most is read ahead; what it
    // gives (its problem line too) is taken when its turn comes, as if it were read then.
    using Opened = std::expected<PartnerBatch, std::string>;
    std::optional<std::pair<std::uint64_t, std::future<Opened>>> ahead;
    const auto read_ahead = [&](std::uint64_t number) {
      ahead.reset();
      if (!numbers.contains(number)) return;
      try {
        ahead.emplace(number, std::async(std::launch::async, [&try_open, &device, &key, number] {
                        return try_open(device, key, number);
                      }));
      } catch (const std::system_error&) {
        // No thread to spare: the file is read when its turn comes.
      }
    };
    const auto open_next = [&](std::uint64_t number) -> std::optional<PartnerBatch> {
      if (ahead && ahead->first == number) {
        Opened opened = ahead->second.get();
        ahead.reset();
        if (!opened) {
          report.problems.push_back(
              fmt::format(fmt::runtime(file_problem(device, number)), opened.error()));
          return std::nullopt;
        }
        return std::move(*opened);
      }
      ahead.reset();
      return open_file(device, key, number);
    };

    // The file right after the cursor comes next: a drive may deliver a later file first, and
    // the one in between is waited for, a day at most.
    while (cursor < std::numeric_limits<std::uint64_t>::max() && !stopping) {
      const auto next = cursor + 1;
      if (numbers.contains(next)) {
        auto batch = open_next(next);
        if (batch) {
          if (batch->batch.schema > 1) {
            report.merge.too_new += batch->batch.ops.size();
            break;
          }
          read_ahead(next + 1);
          APP_ASSIGN_OR_RETURN(const bool applied,
                               apply_one(device, *batch, next, file_problem(device, next), true));
          if (!applied) break;
          forget_unwritten(*batch, next);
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
      // Or a later file may say that its writer never wrote this one.
      APP_ASSIGN_OR_RETURN(const auto past, merge_past_unwritten(next));
      if (past && *past) continue;
      if (past) break;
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
    ahead.reset();
    if (passed != passed_before) APP_TRY(set_passed_over(db_, device, passed));
    if (behind != behind_before) APP_TRY(set_numbers_at(db_, behind_key(device), behind));
    // A wait that ended with the file's arrival is forgotten.
    APP_ASSIGN_OR_RETURN(const auto waiting, waiting_for(db_, device));
    if (waiting && waiting->first <= cursor) {
      APP_TRY(fin_db::settings::delete_key(db_, wait_key(device)));
    }
  }

  // A pass asked to stop leaves the match due, for the next pass, as it leaves the files not
  // merged yet.
  if (stopping) return report;
  // The files of a big import leave the heap holding the pages their batches freed, spread
  // between what stays; the match after them reads the whole ledger and would be resident on
  // top of them (about 75 MB more at the peak of a 1,000,000-line pass).
#if defined(__GLIBC__)
  if (report.files_read > 0) ::malloc_trim(0);
#endif
  APP_TRY(follow_up_partner_batches(report));
  APP_TRY(make_waiting_lines(now, report));
  if (auto pruned = prune_own_batches(keys.folder, keys, kOwnBatchLimit); !pruned) {
    return std::unexpected(pruned.error());
  }
  return report;
}

}  // namespace fin_app
