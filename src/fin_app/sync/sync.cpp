// One household-sync pass: this computer's changes go out as its next sealed change file, the
// partners' files come in, and own files every partner has read are pruned behind a snapshot.
// The pass stands on top of the folder and calls the rest; nothing of the folder calls it.

#include "fin_app/sync/sync.h"
#include "fin_app/sync/sync_change_check.h"
#include "fin_app/sync/sync_reports.h"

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
#include "fin_app/sync/household_sync_json.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_app/sync/sync_send.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_app/sync/sync_settle.h"
#include "fin_app/sync/sync_take_in_snapshot.h"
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
using sync::behind_key;
using sync::file_bound;
using sync::io_text;
using sync::numbers_at;
using sync::own_files;
using sync::OwnFiles;
using sync::parse_u64;
using sync::passed_over;
using sync::read_unsent;
using sync::recorded_seq;
using sync::set_numbers_at;
using sync::set_passed_over;
using sync::Sender;

// How long a missing partner file holds back the files after it.
constexpr std::uint64_t kWaitMs = 86'400'000;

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

// --- The pass ---------------------------------------------------------------------------------

namespace {

// Whether the keys are those of the same household, with the same partners, as before.
[[nodiscard]] bool same_household(const SyncKeys& a, const SyncKeys& b) {
  return a.folder == b.folder && a.household == b.household && a.household_key == b.household_key &&
         a.signer.public_key() == b.signer.public_key() && a.partners == b.partners;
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

// --- Syncing now -----------------------------------------------------------------------------

std::expected<std::optional<SyncRunReport>, std::string> App::household_sync_now(
    std::uint64_t now, const std::function<void()>& let_go) {
  // A pass let go between its files is still under way: a second would send and read the same
  // files.
  if (household_sync_running_) {
    return std::unexpected(std::string("A household sync is already running."));
  }
  APP_ASSIGN_OR_RETURN(const auto keys, household_secrets());
  if (!keys) return std::nullopt;
  household_sync_running_ = true;
  struct Running {
    bool& running;
    ~Running() { running = false; }
  } running{household_sync_running_};
  // Between its files the pass lets the App go; a command run meanwhile may have left the
  // household, removed a partner (a new household key) or accepted one, and the pass then stops
  // where it is: the next one goes on with the household as it is then.
  bool changed = false;
  BetweenFiles between;
  if (let_go) {
    between = [&]() -> bool {
      let_go();
      const auto now_keys = household_secrets();
      changed = !now_keys || !*now_keys || !same_household(**now_keys, *keys);
      return !changed;
    };
  }
  auto report = sync_round(*keys, now, between);
  if (changed && report) {
    report->problems.push_back(
        "The household changed while this pass ran; it stopped there, and the next pass goes on.");
    // Left meanwhile: no outcome is kept for a household this computer is no longer in.
    const auto still = load_household_secrets();
    if (still && !*still) return std::optional<SyncRunReport>(std::move(*report));
  }
  // Every pass leaves its outcome for the status, a failed one its text and no counts.
  LastSync last;
  last.at_ms = now;
  if (report) {
    last.sent = report->sent;
    last.received = report->merge.applied;
    last.conflicts = report->merge.conflicts;
    last.problems = report->problems;
  } else {
    last.error = report.error();
  }
  auto stored = fin_db::settings::set(db_, "sync.last", fin_json::json_to_text(last));
  if (!report) return std::unexpected(std::move(report).error());
  APP_TRY(stored);
  return std::optional<SyncRunReport>(std::move(*report));
}

}  // namespace fin_app
