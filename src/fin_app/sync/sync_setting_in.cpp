/*
 * Brings a batch's shared settings into the local text in two steps around the writing of its
 * rows. Before the rows, the partner's habit of sending parts is noted, items here get household
 * ids, and the settings that name accounts are split against what was exchanged so far. After the
 * rows, each setting's shared half is merged with what the store now holds and joined again with
 * the half that stays here. The splits made early are handed to the later step, which makes its
 * own for the other settings.
 */
#include "fin_app/sync/sync_setting_in.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_setting_parts.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_settings.h"
#include "fin_db/connection.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_db/synced.h"
#include "fin_sync/setting_parts.h"

namespace fin_app::take_in {

namespace {

constexpr std::array<std::string_view, 3> kNamingAccounts{"smart_rules", "account_groups", "goals"};

}  // namespace

// A setting without local text gets no entry, and write_setting then splits it on the spot. In
// `before`, the fields of a setting lie under its key and its parts under the parts gid, so both
// are looked up and `parts` picks which one counts.
std::expected<SplitsBefore, std::string> split_before_accounts(const App& app,
                                                               const ExchangedBefore& before,
                                                               bool parts) {
  const auto& db = app.db();
  SplitsBefore out;
  // Apart from the share the batch writes with, which reads the books after the rows.
  sync::SettingShare share(app);
  for (const std::string_view key : kNamingAccounts) {
    APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
    if (!local) continue;
    const auto classic = before.find(key);
    const auto held = before.find(fin_sync::setting_parts::parts_gid(key));
    APP_ASSIGN_OR_RETURN(
        const auto exchanged,
        sync::exchanged_for_split(db, key, *local,
                                  parts ? sync::PartnersParts::all : sync::PartnersParts::not_all,
                                  classic == before.end() ? nullptr : &classic->second,
                                  held == before.end() ? nullptr : &held->second));
    APP_ASSIGN_OR_RETURN(auto split, share.split(key, *local, exchanged));
    // Done while the accounts are still those the text was written against; after the rows are in,
    // the same ids could mean something else.
    APP_TRY(share.name_accounts_by_gid(key, split));
    out.emplace(std::string(key), std::move(split));
  }
  return out;
}

// A gid that is no shared setting is passed over as a success. The report gets a key only when the
// stored text was really changed.
std::expected<void, std::string> write_setting(const fin_db::DbConnection& db,
                                               sync::SettingShare& share, const std::string& gid,
                                               const ExchangedBefore& before,
                                               SyncApplyReport& report, bool parts,
                                               const SplitsBefore& splits) {
  const auto shared = sync::shared_setting_key(gid);
  if (!shared) return {};
  const std::string key(*shared);
  const auto* rule = sync::shared_setting_rule(key);
  APP_ASSIGN_OR_RETURN(const auto local, fin_db::settings::get(db, key));
  const auto local_view = local ? std::optional<std::string_view>(*local) : std::nullopt;
  const auto held = splits.find(key);
  std::optional<std::string> merged;
  if (parts) {
    // A setting this batch didn't change was exchanged before it as it is kept now.
    const std::string parts_gid = fin_sync::setting_parts::parts_gid(key);
    const auto exchanged = before.find(parts_gid);
    fin_db::FieldValues kept;
    if (exchanged == before.end()) {
      APP_ASSIGN_OR_RETURN(kept, fin_db::sync_apply::field_values(db, "setting", parts_gid));
    }
    APP_ASSIGN_OR_RETURN(
        merged, sync::merged_from_parts(db, share, key, local_view,
                                        exchanged == before.end() ? kept : exchanged->second,
                                        held == splits.end() ? nullptr : &held->second));
  } else {
    // These are the fields after the batch's rows, while `before` holds them as they were; the
    // split needs the older ones, the merge the newer.
    APP_ASSIGN_OR_RETURN(const auto values, fin_db::sync_apply::field_values(db, "setting", key));
    const auto exchanged = before.find(key);
    sync::SettingShare::Split split;
    if (held != splits.end()) {
      split = held->second;
    } else {
      APP_ASSIGN_OR_RETURN(
          split,
          share.split(key, local_view, exchanged == before.end() ? values : exchanged->second));
    }
    const auto shared_view =
        split.shared ? std::optional<std::string_view>(*split.shared) : std::nullopt;
    // The fields form travels without the ids of items that own_hid marks, so they are put back
    // from the local text before the join.
    APP_ASSIGN_OR_RETURN(
        merged,
        share.join(key,
                   sync::carry_household_ids(sync::merged_setting_text(shared_view, values, *rule),
                                             shared_view, key),
                   split));
  }
  // No merged text means the setting went: a local text is removed, and with none there is nothing
  // to do or report.
  if (!merged) {
    if (!local) return {};
    APP_TRY(fin_db::sync_apply::apply_setting(db, key, std::nullopt));
    note_changed(report, key);
    return {};
  }
  if (local && *local == *merged) return {};
  APP_TRY(fin_db::sync_apply::apply_setting(db, key, merged));
  note_changed(report, key);
  return {};
}

}  // namespace fin_app::take_in

namespace fin_app::sync {

namespace parts = fin_sync::setting_parts;

std::expected<void, std::string> take_partner_parts(const App& app, const BatchSource& source) {
  const auto& db = app.db();
  APP_TRY(note_partner_parts(db, source.device, source.setting_parts));
  if (!source.setting_parts) return {};
  SettingShare share(app);
  // Ids are given as for partners that all send parts, whatever other devices have noted, because
  // this batch's parts are matched by them.
  for (const auto& shared : parts::PART_RULES) {
    if (shared.rule.own_hid) APP_TRY(give_household_ids(db, share, shared.key, PartnersParts::all));
  }
  return {};
}

}  // namespace fin_app::sync
