#pragma once

// What follows a batch's rows: the rows still waiting noted, the settings that weigh rows read
// again, and refunds and transfers matched again, now or once at the end of a pass that takes in
// many batches; and whether the batch changed what the categorising rules are.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fin_app/sync/sync_setting_in.h"

namespace fin_db {
class DbConnection;
}  // namespace fin_db

namespace fin_app {

class App;
struct SyncApplyReport;

// Whether a batch that rewrote these settings changes what the categorising rules are.
[[nodiscard]] bool touches_rule_settings(const std::vector<std::string>& settings_changed);

}  // namespace fin_app

namespace fin_app::sync {
class SettingShare;
}  // namespace fin_app::sync

namespace fin_app::take_in {

struct AfterRows;

// After a batch's rows: the rows still waiting noted, the settings that weigh rows read again
// from what is kept (the rows a setting names by gid may have come only now, and what of a
// setting stays here may have changed), and refunds and transfers matched again (derived on each
// computer from the same rows, so what they change is not sent: applying is still on). Gives the
// settings weighed; the first failure is left in `row_failure`.
[[nodiscard]] std::vector<std::string> settle_rows(
    App& app, const fin_db::DbConnection& db, const AfterRows& after,
    const std::set<std::string, std::less<>>& settings_written, sync::SettingShare& share,
    const ExchangedBefore& exchanged, const SplitsBefore& splits, SyncApplyReport& report,
    bool follow_up_later, bool parts, std::optional<std::string>& row_failure);

}  // namespace fin_app::take_in
