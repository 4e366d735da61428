#pragma once

// The check of a partner change's form, before anything is decided of it: whether its value is of
// its field's kind and within its bounds, or was too long to read; and the words of a change
// refused alone, for the pass's problem lines.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "fin_json/value.h"
#include "fin_sync/records.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app::sync {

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

}  // namespace fin_app::sync
