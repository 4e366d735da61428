#pragma once

// What a partner's mark, and a partner's withdrawal, mask of what this computer holds: the hidden
// fields whose value came from the marking computer take its placeholders, and the partner's
// texts leave the line's history, its conflicts, the trash and what was exchanged of it. What this
// computer wrote itself stays.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_batch.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app::take_in {

struct LineMark;

// A late mark takes the partner's texts out of the line's conflicts too: the side of each that
// a partner's change wrote (its stamp is not this computer's, or is one `carried` names) holds
// the masked value instead; a conflict left with nothing but masked values on both sides tells
// nothing and goes.
[[nodiscard]] std::expected<void, std::string> mask_partners_conflict_texts(
    const fin_db::DbConnection& db, const std::string& gid,
    const std::vector<std::string>& carried);

// What a late mark takes from this computer of the partner's texts beside the line's own
// fields: its rows in the line's history (and their texts in this computer's rows after them),
// and its side of each conflict on the line; and what of them a note or tag list written here
// holds. A line whose texts changed so goes out again: what the partner kept of them is sent
// over (as the placeholders, the line being private).
[[nodiscard]] std::expected<void, std::string> forget_partners_texts(const fin_db::DbConnection& db,
                                                                     const std::string& gid,
                                                                     std::int64_t row,
                                                                     const LineMark& mark);

// A partner's line withdrawn from here (its account made private, or shared as its balance
// only) leaves the books, and with it every text of it its owner withdrew: of what was exchanged
// of it, the hidden fields the partner wrote (its payee, memo, note, tags, split parts...) are
// forgotten; the partner's side of each conflict on it holds the placeholder, and the partner's
// tags and notes go out of this computer's side. What this computer wrote itself stays, a note or
// tag list it wrote around the partner's texts too: what was exchanged under its stamp is what
// both computers hold of the field, and changed here alone it would differ from the partner's
// once the line is shared again.
// Nothing needs them any more: the owner forgot what it sent of the line, and sends it whole
// should it share it again, and a change of it older than the delete stamp is passed over. `row`:
// the line, while it is still here (its history tells which tags and notes were the partner's).
[[nodiscard]] std::expected<void, std::string> forget_withdrawn_texts(
    const fin_db::DbConnection& db, std::string_view own_id, const std::string& gid,
    std::optional<std::int64_t> row);

// A partner's account withdrawn from here (made private, or shared as its balance only) leaves
// no line of the partner's in this computer's trash either: each one deleted here before goes,
// with its history and its texts among what was exchanged. Lines this computer made there stay
// in its trash, and so does a line it kept private by its own mark (its owner's texts were never
// the partner's to see, and the mark is this computer's to clear).
[[nodiscard]] std::expected<void, std::string> forget_withdrawn_trash(
    const fin_db::DbConnection& db, std::string_view own_id, std::string_view account_gid);

// The partner's lines of an account withdrawn from here that left the books before it (deleted,
// or withdrawn in an earlier file of the same pass): none of their texts stays among what was
// exchanged of them either. Found by the account their kept states name.
[[nodiscard]] std::expected<void, std::string> forget_gone_lines_of(const fin_db::DbConnection& db,
                                                                    std::string_view own_id,
                                                                    std::string_view account_gid);

// The categories a partner's change made here that nothing here names any more, once lines the
// partner withdrew (or masked) took their last use with them: a line, a split part, a category
// under it, a setting or a trash entry that names one keeps it.
[[nodiscard]] std::expected<void, std::string> forget_partners_categories(
    const fin_db::DbConnection& db);

}  // namespace fin_app::take_in
