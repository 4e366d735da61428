// This computer's place in the household folder: its own change files and snapshots, what each
// partner has read of them, how far it read each partner's, and a fresh start after a move.

#include "fin_app/sync/sync_files.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_json/reader.h"
#include "fin_log/log.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace sync {

using fin_sync::Hlc;
using fin_sync::Op;

namespace {

std::string passed_key(std::string_view device) {
  return fmt::format("sync.passed.{}", device);
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace sync

using fin_sync::Op;
using sync::io_text;
using sync::op_of_field;
using sync::op_of_tomb;
using sync::ops_of_states;
using sync::own_files;
using sync::parse_u64;
using sync::passed_over;
using sync::read_unsent;
using sync::recorded_seq;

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

}  // namespace fin_app
