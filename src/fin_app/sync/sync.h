#pragma once

// One household-sync pass and what it works with: the keys of the household, the outcome of
// applying one partner batch and of a whole pass, and the stamps as the store keeps them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_sync/pair.h"
#include "fin_sync/records.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_settle.h"
#include "fin_app/sync/sync_take_in_snapshot.h"
#include "fin_sync/settings.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_app {

// What a pass needs of the household: where its folder is, its id and key, this computer's
// signing key and every partner's public key by device id (ascending).
struct SyncKeys {
  std::filesystem::path folder;
  std::string household;
  fin_sync::HouseholdKey household_key{};
  fin_sync::SigningKey signer = fin_sync::signing_key_from_seed(fin_sync::Seed{});
  std::map<std::string, fin_sync::PublicKey> partners;
};

// How many own change files a device keeps before it writes a snapshot and prunes.
inline constexpr std::size_t kOwnBatchLimit = 50;

// Called by a pass between the files it writes and reads, for a caller that holds the App's lock
// to let it go for a moment and take it again, so that the window answers while a long pass
// runs; the pass reads anew what another command may have changed meanwhile. False stops the
// pass there: what it did stays, and the rest waits for the next pass.
using BetweenFiles = std::function<bool()>;

// How much one change file holds at most, give or take a few thousand lines' changes: so many
// changes, or about so many bytes of them. A pass with more to send writes several files in turn,
// each collected once the one before is written, so that it holds one file's changes at a time.
inline constexpr std::size_t kFileChanges = 100'000;
inline constexpr std::size_t kFileBytes = std::size_t{24} << 20;

}  // namespace fin_app

namespace fin_app::sync {

// 8 random bytes as 16 lower-case hexadecimal digits.
[[nodiscard]] std::string new_device_id();

// Tests make a pass split into files early: while one lives, every change file holds at most
// this much (one at a time).
class FileBoundForTests {
 public:
  explicit FileBoundForTests(std::size_t changes, std::size_t bytes = SIZE_MAX);
  FileBoundForTests(const FileBoundForTests&) = delete;
  FileBoundForTests& operator=(const FileBoundForTests&) = delete;
  ~FileBoundForTests();

 private:
  std::size_t changes_;
  std::size_t bytes_;
};

// The stamp's compact JSON text, as the store keeps it.
[[nodiscard]] std::string hlc_text(const fin_sync::Hlc& stamp);
// The stamp a stored text holds; none when absent or unreadable.
[[nodiscard]] std::optional<fin_sync::Hlc> parse_hlc_text(const std::optional<std::string>& text);
// The same of a text that is there: read where it lies (a kept field's stamp is read for every
// change of a big batch).
[[nodiscard]] std::optional<fin_sync::Hlc> parse_hlc_text(const std::string& text);

// The merge rule of a shared setting; none for a key that stays on this computer.
[[nodiscard]] const fin_sync::settings::SettingMerge* shared_setting_rule(std::string_view key);

// The stamp of a value a statement line was made with (RowChange::first): below every stamp a
// clock makes, so that any edit of the line, on either computer, outweighs it; an empty value
// below a set one.
[[nodiscard]] fin_sync::Hlc first_value_stamp(std::string_view device,
                                              const fin_json::Value& value);
// Whether the stamp is one of those: such a value was no edit, and clashes with nothing.
[[nodiscard]] bool is_first_value_stamp(const fin_sync::Hlc& stamp);

// Notes the highest stamp of this computer's own among the changes of its change file `number`
// ("sync.sent_tops", the latest files only), so that a partner's batch tells which of this
// computer's edits its writer had seen.
[[nodiscard]] std::expected<void, std::string> note_sent_top(const fin_db::DbConnection& db,
                                                             std::uint64_t number,
                                                             const std::vector<fin_sync::Op>& ops,
                                                             std::string_view own);

// Which of this computer's own stamps the writer of a batch had seen, from how far it had read
// this computer's files: every stamp up to `upto`; none of them when it had read none; all when
// it can't be told (the file's note is gone).
struct SeenOwn {
  bool all = true;
  std::optional<fin_sync::Hlc> upto;

  [[nodiscard]] bool saw(const fin_sync::Hlc& stamp) const {
    return all || (upto && !(*upto < stamp));
  }
};
[[nodiscard]] std::expected<SeenOwn, std::string> seen_own(const fin_db::DbConnection& db,
                                                           std::string_view own,
                                                           std::optional<std::uint64_t> read_own);

// What one value of a partner's change may hold. A line's texts come from a statement the import
// reads (at most 20,000,000 bytes whole) or are typed; an account's and a document's are names
// and a few words; so no text this program gives a row comes near this bound. A shared setting
// has no bound of its own and some travel as one value (the holdings, a watch list), measured
// as the JSON text of the item; nothing this program keeps there comes near it either. Both stay
// well below what one change of a snapshot may be (fin_sync::BatchTextReader::kLargestValue),
// so that whatever a change brings here goes out again in this computer's own snapshot.
inline constexpr std::size_t kChangeTextBytes = std::size_t{32} << 20;
inline constexpr std::size_t kChangeValueBytes = std::size_t{32} << 20;

// A partner's change refused alone: what it is of and why, in words. The row is named for a
// person only once the batch is written (refused_change_words), when the books say what it is.
struct RefusedChange {
  std::string table;  // empty for a change whose first bytes didn't name it
  std::string gid;
  std::string field;
  std::string why;
};

// Why a partner's change can't be kept at all ("\"12\" is not a whole number of cents" of a
// line's cents): a value outside the kind of its field (an amount that is no number, a text that
// is no text or holds a NUL, a flag that is neither 0 nor 1, a day that is no calendar day, a
// year that is no whole one from 1 to 9999, a visibility that is none of its three words, split
// parts that are no list of parts or a part whose cents are no whole number of cents), or longer
// than its field may hold. None for a change that may be decided (and for one of a newer schema,
// of a table or setting not exchanged, or a setting's delete: those are only counted).
[[nodiscard]] std::optional<RefusedChange> change_refusal(const fin_sync::Op& op);
// A change passed over unread because its text was longer than one change may be.
[[nodiscard]] RefusedChange oversized_change(const fin_sync::OversizedOp& op);
// Why the value of a partner's change can't be kept, told from its text before it is read:
// a list or object longer than its field may hold, or a split of more parts than a split may
// have (kMostSplitParts). None where it may be read.
[[nodiscard]] std::optional<std::string> unkept_value(const fin_sync::OpFront& front);
// A change the reader didn't keep: one that can't be read, named by nothing, or one whose value
// can't be kept, named as its text names it.
[[nodiscard]] RefusedChange unkept_change(const fin_sync::UnkeptOp& op);
// The words of a refused change for the pass's problem lines, its row named as this computer
// shows it (sync::row_label, with `also`: what the change said of a row not here): "txn.cents of
// the line (2026-03-02, Checking, -$42.00, PHARMACY): {why}", "account.name of the account
// (Savings): {why}", "the setting {key} ({item}): {why}". A store failure is its text.
[[nodiscard]] std::expected<std::string, std::string> refused_change_words(
    const fin_db::DbConnection& db, const RefusedChange& change,
    const std::map<std::string, fin_json::Value, std::less<>>& also = {});

// A stamp of this device for a local change that lands above the field's kept stamp, even when
// that stamp came from a partner whose clock runs far ahead (the clock ignores such stamps).
[[nodiscard]] fin_sync::Hlc stamp_above(fin_sync::Clock& clock, std::uint64_t now,
                                        const std::optional<fin_sync::Hlc>& kept);
// The stamp of an act this device made at `made_ms`: that time, raised just above the field's
// kept stamp when it isn't above it (the act came after that value was taken in).
[[nodiscard]] fin_sync::Hlc stamp_made(std::string_view device, std::uint64_t made_ms,
                                       const std::optional<fin_sync::Hlc>& kept);

}  // namespace fin_app::sync
