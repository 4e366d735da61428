#include "fin_app/books/follow_up.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "fin_app/app_try.h"
#include "fin_json/record.h"

namespace fin_app {
namespace {

// Spans of one account that lie this close are read as one: a few more lines beat a query each.
constexpr int kJoinedGapDays = 31;

std::optional<LineSpan> span_of(const fin_db::follow_up::DueSpan& due) {
  const auto first = fin_core::parse_day(due.first);
  const auto last = fin_core::parse_day(due.last);
  if (!first || !last) return std::nullopt;
  return LineSpan{*first, *last, due.account};
}

}  // namespace

std::expected<StepReach, std::string> step_reach(const App& app, FollowUpStep step,
                                                 const FollowUpScope& scope, std::string rules,
                                                 ReadsClosedMonths months) {
  StepReach reach;
  // Over the whole ledger the notes' spans are not needed, only the last note: a first import
  // leaves one note a line.
  const auto whole = [&]() -> std::expected<StepReach, std::string> {
    APP_ASSIGN_OR_RETURN(reach.through, fin_db::follow_up::due_through(app.db(), step));
    reach.whole = true;
    return std::move(reach);
  };
  APP_ASSIGN_OR_RETURN(const auto seen, fin_db::follow_up::seen(app.db(), step));
  std::vector<std::string> closed;
  if (months == ReadsClosedMonths::Yes) {
    auto read = app.closed_months();
    if (!read) {
      // Without them a step can't tell which months it may change. The writes that run a scoped
      // step read them before they write, and fail there; a step over the whole ledger still
      // runs, but forgets what it read, so that its next run goes over everything too.
      if (scope) return std::unexpected(read.error());
      return whole();
    }
    closed = std::move(*read);
    std::ranges::sort(closed);
    const auto repeated = std::ranges::unique(closed);
    closed.erase(repeated.begin(), repeated.end());
  }
  reach.now = fin_db::follow_up::Seen{fin_json::json_to_text(closed), std::move(rules)};
  reach.seen_changed = seen != reach.now;
  if (!scope || !seen || seen->rules != reach.now->rules) return whole();
  // A month closed then and open now: what the step skipped in it while closed.
  const auto closed_then = fin_json::json_from_text<std::vector<std::string>>(seen->closed_months);
  if (!closed_then) return whole();
  for (const std::string& month : *closed_then) {
    if (std::ranges::binary_search(closed, month)) continue;
    const auto parsed = fin_core::parse_month(month);
    if (!parsed) return whole();
    reach.spans.push_back(
        {fin_core::Day{*parsed / std::chrono::day{1}}, fin_core::last_day_of_month(*parsed), {}});
  }
  // The notes as they are read: after a snapshot there is one a line.
  bool unreadable = false;
  APP_TRY(fin_db::follow_up::each_due_span(app.db(), step,
                                           [&](const fin_db::follow_up::DueSpan& noted) {
                                             const auto span = span_of(noted);
                                             if (!span) {
                                               unreadable = true;
                                               return false;
                                             }
                                             reach.through = noted.id;
                                             reach.spans.push_back(*span);
                                             return true;
                                           }));
  if (unreadable) return whole();
  for (const std::int64_t account : scope->accounts) {
    reach.spans.push_back({scope->first, scope->last, account});
  }
  return reach;
}

std::expected<void, std::string> step_done(const App& app, FollowUpStep step,
                                           const StepReach& reach,
                                           const std::unordered_set<std::int64_t>& written) {
  if (auto* kept = app.kept_note_clearings()) {
    APP_ASSIGN_OR_RETURN(const std::int64_t last, fin_db::follow_up::last_note(app.db()));
    kept->push_back({step, reach.through, last, written});
  } else {
    APP_TRY(fin_db::follow_up::clear_due(app.db(), step, reach.through, written));
  }
  if (reach.seen_changed) APP_TRY(fin_db::follow_up::set_seen(app.db(), step, reach.now));
  return {};
}

NoteClearings::NoteClearings(const App& app) : app_(app), outer_(app.kept_note_clearings()) {
  // Inside another's, the steps keep theirs in that one, which flushes them.
  if (outer_ == nullptr) app_.keep_note_clearings(&kept_);
}

NoteClearings::~NoteClearings() {
  if (auto taken = take_out(); !taken) {
    log_store_failure("taking out the follow-up steps' notes failed", taken.error());
  }
}

std::expected<void, std::string> NoteClearings::flush() {
  APP_TRY(take_out());
  return {};
}

std::expected<void, fin_db::DbError> NoteClearings::take_out() {
  if (outer_ != nullptr || done_) return {};
  done_ = true;
  app_.keep_note_clearings(nullptr);
  return fin_db::follow_up::clear_due_together(app_.db(), kept_);
}

std::expected<std::vector<fin_db::ledger::ListedTxn>, std::string> reach_lines(
    const App& app, const StepReach& reach, fin_core::Day whole_first, fin_core::Day whole_last) {
  fin_db::ledger::LineQuery whole;
  whole.first = whole_first;
  whole.last = whole_last;
  if (reach.whole) {
    APP_ASSIGN_OR_RETURN(auto lines, fin_db::ledger::listed_txns(app.db(), whole));
    return lines;
  }
  // The spans by account (every account first), each account's joined where they meet.
  std::map<std::optional<std::int64_t>, std::vector<LineSpan>> by_account;
  for (const LineSpan& span : reach.spans) {
    const fin_core::Day first = std::max(span.first, whole_first);
    const fin_core::Day last = std::min(span.last, whole_last);
    if (first <= last) by_account[span.account].push_back({first, last, span.account});
  }
  std::vector<fin_db::ledger::ListedTxn> lines;
  std::unordered_set<std::int64_t> read;
  for (auto& [account, spans] : by_account) {
    std::ranges::sort(spans, {}, &LineSpan::first);
    for (std::size_t i = 0; i < spans.size();) {
      fin_db::ledger::LineQuery query = whole;
      query.first = spans[i].first;
      fin_core::Day last = spans[i].last;
      for (++i; i < spans.size() && spans[i].first <= fin_core::add_days(last, kJoinedGapDays);
           ++i) {
        last = std::max(last, spans[i].last);
      }
      query.last = last;
      if (account) query.accounts = {*account};
      APP_ASSIGN_OR_RETURN(auto listed, fin_db::ledger::listed_txns(app.db(), query));
      for (auto& row : listed) {
        if (read.insert(row.line.id).second) lines.push_back(std::move(row));
      }
    }
  }
  std::ranges::sort(lines, [](const auto& a, const auto& b) {
    return a.line.day != b.line.day ? a.line.day < b.line.day : a.line.id < b.line.id;
  });
  return lines;
}

std::expected<std::vector<fin_db::follow_up::PairingLine>, std::string> pairing_reach_lines(
    const App& app, const StepReach& reach, fin_core::Day whole_first, fin_core::Day whole_last,
    int widen, const std::vector<std::int64_t>& payees_in) {
  if (reach.whole) {
    APP_ASSIGN_OR_RETURN(auto lines,
                         fin_db::follow_up::pairing_lines(app.db(), whole_first, whole_last));
    return lines;
  }
  // Every account's days around each span, joined where they meet: the ranges then follow one
  // another, so the lines read range by range come in store order.
  std::vector<std::pair<fin_core::Day, fin_core::Day>> days;
  days.reserve(reach.spans.size());
  for (const LineSpan& span : reach.spans) {
    const fin_core::Day first = std::max(whole_first, fin_core::add_days(span.first, -widen));
    const fin_core::Day last = std::min(whole_last, fin_core::add_days(span.last, widen));
    if (first <= last) days.emplace_back(first, last);
  }
  std::ranges::sort(days);
  std::vector<fin_db::follow_up::PairingLine> lines;
  for (std::size_t i = 0; i < days.size();) {
    const fin_core::Day first = days[i].first;
    fin_core::Day last = days[i].second;
    for (++i; i < days.size() && days[i].first <= fin_core::add_days(last, kJoinedGapDays); ++i) {
      last = std::max(last, days[i].second);
    }
    APP_ASSIGN_OR_RETURN(auto listed,
                         fin_db::follow_up::unfiled_lines(app.db(), first, last, payees_in));
    // Most often one range: its lines are taken as they are, not copied.
    if (lines.empty()) {
      lines = std::move(listed);
    } else {
      lines.insert(lines.end(), std::make_move_iterator(listed.begin()),
                   std::make_move_iterator(listed.end()));
    }
  }
  return lines;
}

}  // namespace fin_app
