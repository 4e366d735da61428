#pragma once

// The shared settings as their parts travel between computers of this version
// (fin_sync::setting_parts): a pass sends each part that changed, stamped when the edit that
// last changed it was made, beside the fields an earlier version reads; a partner's batch that
// sends parts is merged part by part into what of the local text travels; a list's items get
// household ids; a conflict on a part is named for a person and settles by writing the lost
// value back as a local edit.
//
// A partner's batch says whether it sends parts (fin_sync::Batch::setting_parts). From one that
// does, the parts decide and the fields of the earlier form are passed over: the two computers
// number their items apart, so those fields differ between them and would go back and forth.
// From one that doesn't (a partner of an earlier version) the fields merge as they always did.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/sync/sync_setting_share.h"
#include "fin_db/synced.h"
#include "fin_json/value.h"
#include "fin_sync/setting_parts.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app {
class App;
}  // namespace fin_app

namespace fin_app::sync {

using fin_sync::setting_parts::FieldMap;

// What the partners said of their shared settings, as their last batches did: nothing heard yet,
// every one heard sends parts, or one sends only the fields of the earlier form.
enum class PartnersParts : std::uint8_t { unknown, all, not_all };
[[nodiscard]] std::expected<PartnersParts, std::string> partners_parts(
    const fin_db::DbConnection& db);
// Notes what a partner's batch said ("sync.parts.<device>").
[[nodiscard]] std::expected<void, std::string> note_partner_parts(const fin_db::DbConnection& db,
                                                                  std::string_view device,
                                                                  bool parts);

// The setting key whose fields or parts travel under a setting gid; none for a gid not shared.
[[nodiscard]] std::optional<std::string_view> shared_setting_key(std::string_view gid);

// The parts of a setting's travelling text (none when absent): its parts under the rule, with
// the places `kept` gives wherever they still hold; the whole text as the empty-named part when
// it has no form the rule cuts.
[[nodiscard]] FieldMap setting_parts(std::optional<std::string_view> text, std::string_view key,
                                     const FieldMap& kept);

// The text to store from a travelling text and the parts put into it (none: the setting is to
// be removed, or never was and nothing came). `numbering` is the whole local text, the items
// kept home among them: an item new here takes the number after all of theirs.
[[nodiscard]] std::optional<std::string> merged_parts_text(
    std::optional<std::string_view> local, const FieldMap& parts, std::string_view key,
    std::optional<std::string_view> numbering);

// The text in the form an earlier version reads: without the household ids of this version's
// own.
[[nodiscard]] std::optional<std::string> without_own_ids(std::optional<std::string> text,
                                                         std::string_view key);

// What the partner holds of the setting by its parts, as the fields of the earlier form in this
// computer's numbers: what SettingShare weighs a split against.
[[nodiscard]] fin_db::FieldValues exchanged_fields(std::string_view key, const FieldMap& parts,
                                                   std::optional<std::string_view> local);

// What a split of the setting is weighed against: the parts' view of what the partner holds
// when every partner sends parts, else the fields kept of the earlier form.
[[nodiscard]] std::expected<fin_db::FieldValues, std::string> exchanged_for_split(
    const fin_db::DbConnection& db, std::string_view key, std::optional<std::string_view> local,
    PartnersParts partners, const fin_db::FieldValues* classic, const FieldMap* parts);

// Gives each item of a list setting that has none its household id, in the stored text (not as
// an edit: the id travels with the item). An item already exchanged keeps the name it travelled
// under, unless it is kept home here and a partner's item took that name; any other gets a new
// one, but while a partner sends only the fields of the earlier form a new item waits, known by
// its number or name as that partner knows it.
[[nodiscard]] std::expected<void, std::string> give_household_ids(const fin_db::DbConnection& db,
                                                                  SettingShare& share,
                                                                  std::string_view key,
                                                                  PartnersParts partners);

// One change of a setting a pass sends: a field of the earlier form (under the key) or a part
// (under the parts gid), and for a part the time the edit that last changed it was made, when
// an edit noted here did.
struct SettingChange {
  std::string gid;
  std::string field;
  fin_json::Value value;
  std::optional<std::uint64_t> made_ms;
};
[[nodiscard]] std::expected<std::vector<SettingChange>, std::string> outgoing_setting_changes(
    const fin_db::DbConnection& db, SettingShare& share, std::string_view key,
    const fin_db::FieldValues& agreed_fields, const FieldMap& agreed_parts, std::int64_t upto);

// The text to store from a partner's parts: the parts kept now put into what of the local text
// travels, weighed against the parts kept before the batch (`before`), with what stays here put
// back; none when the setting is to be removed. `split`: the local text taken apart before the
// batch wrote its accounts, when it was.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> merged_from_parts(
    const fin_db::DbConnection& db, SettingShare& share, std::string_view key,
    std::optional<std::string_view> local, const FieldMap& before,
    const SettingShare::Split* split);

// After a merge of the earlier form's fields: the items replaced keep their household ids here.
[[nodiscard]] std::optional<std::string> carry_household_ids(std::optional<std::string> merged,
                                                             std::optional<std::string_view> local,
                                                             std::string_view key);

// The lost value of a setting's conflict (a part, a field of the earlier form or the whole text)
// written back into the local text as a local edit.
[[nodiscard]] std::expected<void, std::string> write_lost_part(const fin_db::DbConnection& db,
                                                               SettingShare& share,
                                                               std::string_view gid,
                                                               std::string_view field,
                                                               const fin_json::Value& lost);

// A setting's conflict for a person: the setting and the part ("The monthly budget for
// Groceries", "The smart rule Coffee", "The close of January 2026"), and the part's name without
// control characters.
[[nodiscard]] std::expected<std::string, std::string> setting_part_label(
    const fin_db::DbConnection& db, std::string_view gid, std::string_view field,
    const fin_json::Value& kept, const fin_json::Value& lost);
[[nodiscard]] std::string readable_part_name(std::string_view field);

}  // namespace fin_app::sync
