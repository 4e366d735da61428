/*
 * Sums the reports of single batches into a pass's total, and writes either report as JSON through
 * the field lists in sync_reports_json.h.
 */
#include "fin_app/sync/sync_reports.h"

#include <algorithm>

#include "fin_app/sync/sync_reports_json.h"

namespace fin_app {

void SyncApplyReport::add(const SyncApplyReport& one) {
  applied += one.applied;
  ignored += one.ignored;
  conflicts += one.conflicts;
  too_new += one.too_new;
  // The later count replaces the earlier one: 2 waiting and then 1 leaves 1, not 3, so reports
  // must be added in the order their batches were applied.
  waiting = one.waiting;
  refused.insert(refused.end(), one.refused.begin(), one.refused.end());
  for (const auto& key : one.settings_changed) {
    if (std::find(settings_changed.begin(), settings_changed.end(), key) ==
        settings_changed.end()) {
      settings_changed.push_back(key);
    }
  }
  notices.insert(notices.end(), one.notices.begin(), one.notices.end());
}

void SyncApplyReport::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<SyncApplyReport>::write(writer, *this);
}

void SyncRunReport::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<SyncRunReport>::write(writer, *this);
}

}  // namespace fin_app
