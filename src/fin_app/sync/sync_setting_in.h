#pragma once

// The shared settings a batch brings, brought in line with what is kept of them once its rows are
// written: what was exchanged of each before the batch, the settings that name accounts taken
// apart before the accounts change, and each setting's local text merged again from its parts or
// from the fields of the earlier form.

#include <array>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "fin_app/sync/sync_batch.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_db/synced.h"

namespace fin_app {
class App;
struct SyncApplyReport;
}  // namespace fin_app

namespace fin_app::take_in {

// What was exchanged of each shared setting that keeps things here, before this batch.
using ExchangedBefore = std::map<std::string, fin_db::FieldValues, std::less<>>;

// The settings that name accounts by this computer's own ids, taken apart before a batch writes
// its accounts. Their ids are read against the accounts as they were when the text was written:
// read after an account was made or removed, an id of an account gone, or a 0 for one that
// wasn't here, would count as an edit made here, and the account the partner's entry names by
// its gid would stay lost after a re-share.
using SplitsBefore = std::map<std::string, sync::SettingShare::Split, std::less<>>;

[[nodiscard]] std::expected<SplitsBefore, std::string> split_before_accounts(
    const App& app, const ExchangedBefore& before, bool parts);

// Brings one shared setting (named by its key or the gid of its parts) in line with what is kept
// for it: the parts, from a batch that sends them (`parts`), else the fields of the earlier form,
// are merged into what of the local text travels, and what stays here is put back.
[[nodiscard]] std::expected<void, std::string> write_setting(const fin_db::DbConnection& db,
                                                             sync::SettingShare& share,
                                                             const std::string& gid,
                                                             const ExchangedBefore& before,
                                                             SyncApplyReport& report, bool parts,
                                                             const SplitsBefore& splits = {});

}  // namespace fin_app::take_in

namespace fin_app::sync {

// Before a partner's batch is written: notes whether it sends parts, and when it does gives the
// items here their household ids, so that its parts meet them under those.
[[nodiscard]] std::expected<void, std::string> take_partner_parts(const App& app,
                                                                  const BatchSource& source);

}  // namespace fin_app::sync
