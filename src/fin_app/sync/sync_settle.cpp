#include "fin_app/sync/sync_settle.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/sync/sync_setting_share.h"
#include "fin_app/sync/sync_write_rows.h"
#include "fin_core/days.h"
#include "fin_db/connection.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_ledger/rules.h"
#include "fin_sync/settings.h"

namespace fin_app::take_in {

namespace {

// The match of refunds and transfers due after the batches a pass took in (see
// BatchSource::follow_up_later), with whether any of them moved the accounts that trade.
constexpr std::string_view kFollowUpDue = "sync.follow_up_due";
constexpr std::string_view kTradeAccountsKept = "kept";
constexpr std::string_view kTradeAccountsMoved = "moved";

// The steps a partner's lines never wait for here (see settle_rows).
constexpr auto kRuleSteps =
    static_cast<std::uint8_t>(static_cast<std::uint8_t>(FollowUpStep::SideRules) |
                              static_cast<std::uint8_t>(FollowUpStep::SplitRules));

}  // namespace

std::vector<std::string> settle_rows(App& app, const fin_db::DbConnection& db,
                                     const AfterRows& after,
                                     const std::set<std::string, std::less<>>& settings_written,
                                     sync::SettingShare& share, const ExchangedBefore& exchanged,
                                     const SplitsBefore& splits, SyncApplyReport& report,
                                     bool follow_up_later, bool parts,
                                     std::optional<std::string>& row_failure) {
  for (std::size_t i = 0; i < kRowTables.size() && !row_failure; ++i) {
    auto noted =
        fin_db::sync_apply::note_rowless(db, kRowTables[i], after.waiting[i], after.gone[i]);
    if (!noted) row_failure = error_text(noted.error());
  }
  if (!row_failure) {
    if (auto named = name_closed_writes(app, after, report); !named) row_failure = named.error();
  }
  std::vector<std::string> weighed;
  if (!row_failure && after.sharing_moved) {
    for (const auto& setting : fin_sync::settings::SYNCED_SETTINGS) {
      if (!sync::SettingShare::weighs(setting.key)) continue;
      auto local = fin_db::settings::get(db, setting.key);
      if (!local) {
        row_failure = error_text(local.error());
        break;
      }
      if (!*local) continue;
      weighed.emplace_back(setting.key);
      if (settings_written.contains(setting.key)) continue;
      if (auto written = write_setting(db, share, weighed.back(), exchanged, report, parts, splits);
          !written) {
        row_failure = std::move(written).error();
        break;
      }
    }
  }
  (void)fin_db::history::set_actor(db, std::nullopt);
  if (!row_failure && follow_up_later) {
    // Left to the end of the pass, noted with the batch: a pass stopped before that leaves it
    // due for the next one. Accounts moved by any batch of the pass take the pairing over the
    // whole ledger.
    auto due = fin_db::settings::get(db, kFollowUpDue);
    if (!due) {
      row_failure = error_text(due.error());
    } else if (!*due || (after.trade_accounts_moved && **due != kTradeAccountsMoved)) {
      auto noted = fin_db::settings::set(
          db, kFollowUpDue, after.trade_accounts_moved ? kTradeAccountsMoved : kTradeAccountsKept);
      if (!noted) row_failure = error_text(noted.error());
    }
  } else if (!row_failure) {
    // A failure here fails the apply, whose transaction then goes whole; after a snapshot the
    // rematch rewrites much of a big ledger, which savepoints would hold a copy of in memory.
    const fin_db::StepsWithoutSavepoints unguarded(db);
    if (auto matched = app.rematch_refunds_and_transfers(
            after.trade_accounts_moved ? App::TradeAccounts::Moved : App::TradeAccounts::Kept);
        !matched) {
      row_failure = matched.error();
    }
  }
  // The side rules and remembered splits went over the partner's lines on the partner's
  // computer, under the same shared rules, and the sides and parts they gave came with the
  // lines; what the rematch derived here it derives alike there. So nothing the batch wrote
  // waits for them here: their notes of it go now, and the notes left are this computer's own.
  if (!row_failure) {
    if (auto taken = fin_db::follow_up::take_steps_out_after(db, after.notes_before, kRuleSteps);
        !taken) {
      row_failure = error_text(taken.error());
    }
  }
  return weighed;
}

}  // namespace fin_app::take_in

namespace fin_app {

using take_in::kFollowUpDue;
using take_in::kRuleSteps;
using take_in::kTradeAccountsMoved;

bool touches_rule_settings(const std::vector<std::string>& settings_changed) {
  return std::any_of(settings_changed.begin(), settings_changed.end(), [](const auto& key) {
    return key == "user_rules" || key == "categories.aliases";
  });
}

void App::rebuild_rules() {
  rules_ = fin_ledger::rules::default_rules();
  load_user_rules();
  apply_category_aliases();
}

// Only where lines changed since each step last ran, as the store noted them: this batch's lines
// (before and after each change) are among them. On books the steps went over before, that is
// all a pass over the whole ledger would change: a new refund or transfer holds a changed line,
// and the other line lies within the window of it. Each step reads its own notes (the refund
// check's rules and the months reopened since widen it as ever), so a batch whose only change
// is one for pairing (an account renamed so that its lines read as trades) is paired too. A
// month list that can't be read takes the refund check over the whole ledger, and accounts whose
// trades may have changed take the pairing there.
std::expected<void, std::string> App::rematch_refunds_and_transfers(TradeAccounts trade_accounts) {
  const fin_core::Day none = business::far_past_date();
  const FollowUpScope noted = ChangedLines{none, none, {}};
  APP_TRY(classify_refunds(closed_months() ? noted : std::nullopt));
  APP_TRY(mark_transfers(trade_accounts == TradeAccounts::Moved ? std::nullopt : noted));
  return {};
}

std::expected<void, std::string> App::follow_up_partner_batches(SyncRunReport& report) {
  APP_ASSIGN_OR_RETURN(const auto due, fin_db::settings::get(db_, kFollowUpDue));
  if (!due) return {};
  APP_ASSIGN_OR_RETURN(auto tx, fin_db::Transaction::begin_joinable_write(db_));
  // What the match derives of the partner's lines is derived alike on the partner's computer:
  // it is not sent.
  APP_TRY(fin_db::outbox::set_applying(db_, true));
  std::expected<void, std::string> matched;
  {
    // The match may rewrite much of a big ledger, which savepoints would hold a copy of in
    // memory; a failure takes the whole transaction.
    const fin_db::StepsWithoutSavepoints unguarded(db_);
    matched = [&]() -> std::expected<void, std::string> {
      APP_ASSIGN_OR_RETURN(const auto before, fin_db::follow_up::last_note(db_));
      APP_TRY(rematch_refunds_and_transfers(*due == kTradeAccountsMoved ? TradeAccounts::Moved
                                                                        : TradeAccounts::Kept));
      // As after a batch matched on its own: what the match derived of the partner's lines the
      // partner's rules went over there.
      APP_TRY(fin_db::follow_up::take_steps_out_after(db_, before, kRuleSteps));
      return {};
    }();
  }
  if (!matched) {
    (void)fin_db::outbox::set_applying(db_, false);
    // The transaction goes whole, and the match stays due.
    report.problems.push_back(fmt::format(
        "The refunds and transfers of the partner's lines weren't matched; the next pass tries "
        "again: {}.",
        matched.error()));
    return {};
  }
  APP_TRY(fin_db::outbox::set_applying(db_, false));
  APP_TRY(fin_db::settings::delete_key(db_, kFollowUpDue));
  APP_TRY(tx.commit());
  return {};
}

}  // namespace fin_app
