/*
 * Takes changes proposed for the user's books, keeps them until they are decided and carries out
 * the approved ones. add_suggestion checks a change, writes its summary and stores it as pending;
 * approve_suggestion claims a pending one, runs it through the App methods that make such changes,
 * and stores how it went. Proposals, the call log and the access switch all live in the settings
 * of the database, so they are shared by the processes that open it. The remaining methods keep
 * the log and the switch and gather everything for one page.
 */
#include "fin_app/assistant/suggestions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/assistant/ai.h"
#include "fin_app/assistant/mcp_suggest.h"
#include "fin_app/assistant/mcp_suggest_json.h"
#include "fin_app/assistant/whatif.h"
#include "fin_app/books/categorize.h"
#include "fin_app/budgets/budgets.h"
#include "fin_app/home/connections.h"
#include "fin_app/plan/goals.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_core/text.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_ledger/merchant.h"

namespace fin_app::assistant {

// The function captures nothing and asks the App it is handed, so it doesn't depend on the
// lifetime of the app it was installed through.
void install_connection_source(App& app) {
  app.connection_sources().assistant_access_on =
      [](const App& books) -> std::expected<bool, std::string> {
    return books.assistant_access_on();
  };
}

}  // namespace fin_app::assistant

namespace fin_app {

namespace {

using mcp_suggest::Proposal;
using mcp_suggest::ProposalStatus;
using mcp_suggest::ProposedChange;
using mcp_suggest::trimmed_chars;
using K = mcp_suggest::ProposedChangeKinds;

// In cents, so 100,000,000.00 a month; that amount itself is still accepted.
constexpr std::int64_t kMostMonthlyBudget = 10'000'000'000;
// The reason goes through trimmed_chars with this limit, so its length never gets a proposal
// refused.
constexpr std::size_t kReasonChars = 300;

std::string money(std::int64_t cents) {
  return fin_core::money::format_cents(cents);
}

// Lets the branches of add_suggestion return a plain literal as their error; the text is copied
// into the result.
std::expected<void, std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

// The tags a note proposal leaves on its line. Without tags of its own its summary speaks of the
// note alone, so the line keeps the tags it has now; tags it names take their place.
std::expected<std::string, std::string> approved_note_tags(const App& app, const K::Note& note) {
  // Tags made only of white space count as none. Because this runs at approval, tags the user
  // changed since the proposal was made are the ones kept.
  if (!fin_core::text::trim(note.tags).empty()) return note.tags;
  APP_ASSIGN_OR_RETURN(const auto ref, mcp_suggest::txn_ref(app.db(), note.txn_id));
  // The query is narrowed to the transaction's own day and account, and the line is then picked by
  // its id. If it isn't among them, the result is no tags and not an error.
  fin_db::ledger::LineQuery query;
  query.first = ref.txn.day;
  query.last = ref.txn.day;
  query.accounts = {ref.txn.account_id};
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::listed_txns(app.db(), query));
  const auto line = std::ranges::find(lines, note.txn_id,
                                      [](const fin_db::ledger::ListedTxn& l) { return l.line.id; });
  return line != lines.end() ? line->tags : std::string();
}

}  // namespace

std::expected<Proposal, std::string> App::add_suggestion(ProposedChange change,
                                                         std::string_view reason,
                                                         std::optional<std::string> batch) {
  // Each kind checks its fields, keeps the cut texts in the change and writes the summary.
  std::string summary;
  // kind refers into change itself, so the trimmed texts written here are the ones that get stored
  // and later applied, and the summary is built from those same texts. An early return inside a
  // branch leaves only this lambda; its error is passed on after the visit.
  auto checked = std::visit(
      [&](auto& kind) -> std::expected<void, std::string> {
        using T = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, K::Category>) {
          kind.category = trimmed_chars(kind.category, 60);
          if (kind.category.empty()) return refuse("Give a category.");
          // The lookup supplies the label and present category for the summary, and its failure
          // ends the proposal before anything is stored. "now" in the summary means the time of
          // the proposal, since the text isn't rebuilt later.
          APP_ASSIGN_OR_RETURN(const auto ref, mcp_suggest::txn_ref(db_, kind.txn_id));
          summary =
              fmt::format("File {} under {} (now {}){}", ref.label, kind.category,
                          ref.txn.category.value_or("no category"),
                          kind.remember ? ", and file this merchant that way from now on" : "");
        } else if constexpr (std::is_same_v<T, K::Note>) {
          kind.note = trimmed_chars(kind.note, 500);
          kind.tags = trimmed_chars(kind.tags, 200);
          APP_ASSIGN_OR_RETURN(const auto ref, mcp_suggest::txn_ref(db_, kind.txn_id));
          summary = fmt::format("Note on {}: \"{}\"{}", ref.label, kind.note,
                                kind.tags.empty() ? std::string() : ", tags: " + kind.tags);
        } else if constexpr (std::is_same_v<T, K::Goal>) {
          Goal& goal = kind.goal;
          goal.name = trimmed_chars(goal.name, 60);
          // The target must be at least 1 cent, while a goal may start with 0 saved.
          if (goal.name.empty() || goal.target_cents < 1 || goal.saved_cents < 0) {
            return refuse(
                "A goal needs a name, a target above zero and a saved amount of zero or more.");
          }
          goal.by_date = std::string(fin_core::text::trim(goal.by_date));
          // The date stays a text in the goal; it is parsed here only to refuse one that can't be
          // read.
          if (!fin_core::parse_day(goal.by_date)) {
            return std::unexpected(fmt::format("not a date: {}", goal.by_date));
          }
          summary = fmt::format("Savings goal \"{}\": {} by {} ({} saved so far)", goal.name,
                                money(goal.target_cents), goal.by_date, money(goal.saved_cents));
        } else if constexpr (std::is_same_v<T, K::Budget>) {
          kind.category = trimmed_chars(kind.category, 60);
          // "Total" in whatever case becomes "*", the category the summaries below treat as the
          // overall budget. This comes after trimming, so " total " is caught too.
          if (fin_core::text::ascii_lowercase(kind.category) == "total") kind.category = "*";
          // Zero is allowed because it stands for removing a budget, as the summary then says. The
          // upper limit is inclusive.
          if (kind.category.empty() || kind.monthly_cents < 0 ||
              kind.monthly_cents > kMostMonthlyBudget) {
            return refuse("Give a category and a monthly amount from 0 up.");
          }
          if (kind.monthly_cents == 0) {
            summary = fmt::format("Remove the monthly budget for {}", kind.category);
          } else if (kind.category == "*") {
            summary = fmt::format("Overall monthly budget of {}", money(kind.monthly_cents));
          } else {
            summary = fmt::format("Monthly budget of {} for {}", money(kind.monthly_cents),
                                  kind.category);
          }
        } else if constexpr (std::is_same_v<T, K::Scenario>) {
          kind.name = trimmed_chars(kind.name, 60);
          if (kind.name.empty()) return refuse("Give the scenario a name.");
          kind.question = trimmed_chars(kind.question, 300);
          // A trial run that shows whether the question leads to a change and supplies the
          // summary. The changes it finds aren't kept in the proposal, only the name and the
          // question are, so approval has to ask again.
          APP_ASSIGN_OR_RETURN(const auto found, whatif(kind.question, today(), std::nullopt));
          if (found.changes.empty()) {
            return std::unexpected(fmt::format(
                "Vantry couldn't turn \"{}\" into a plan change. Try the what_if tool first.",
                kind.question));
          }
          summary = fmt::format("Save scenario \"{}\": {}", kind.name,
                                fmt::join(found.descriptions, "; "));
        } else if constexpr (std::is_same_v<T, K::CancelMark>) {
          kind.payee = trimmed_chars(kind.payee, 100);
          if (kind.payee.empty()) {
            return refuse("Give the payee exactly as the recurring tool shows it.");
          }
          summary = kind.on
                        ? fmt::format("Add {} to your list of payments to cancel", kind.payee)
                        : fmt::format("Take {} off your list of payments to cancel", kind.payee);
        } else if constexpr (std::is_same_v<T, K::Rule>) {
          kind.category = trimmed_chars(kind.category, 60);
          if (kind.category.empty()) return refuse("Give a category.");
          // The transaction serves to name the merchant: the summary shows the key made from its
          // payee and not the single line, because the rule is for later payments too.
          APP_ASSIGN_OR_RETURN(const auto ref, mcp_suggest::txn_ref(db_, kind.txn_id));
          summary = fmt::format("Remember: file {} under {} from now on",
                                fin_ledger::merchant_key(ref.txn.payee), kind.category);
        } else {
          static_assert(std::is_same_v<T, K::Split>);
          APP_ASSIGN_OR_RETURN(const auto ref, mcp_suggest::txn_ref(db_, kind.txn_id));
          std::int64_t total = 0;
          bool overflow = false;
          for (const SplitPart& part : kind.parts) {
            // The builtin reports a sum that doesn't fit instead of leaving it undefined, and once
            // overflow is set no further part is added.
            overflow = overflow || __builtin_add_overflow(total, part.cents, &total);
          }
          // Parts carry the sign of the amount: -5000 can be split into -3000 and -2000, while
          // 3000 and 2000 add up to 5000 and are refused.
          if (kind.parts.size() < 2 || overflow || total != ref.txn.cents) {
            return refuse("A split needs two or more parts that add up to the amount.");
          }
          summary = fmt::format("Split {}: {}", ref.label,
                                fmt::join(mcp_suggest::split_summary_texts(kind.parts), ", "));
        }
        return {};
      },
      static_cast<mcp_suggest::ProposedChangeVariant&>(change));
  // A refused change ends here, before an id is made or anything is written.
  if (!checked) return std::unexpected(std::move(checked.error()));

  Proposal proposal{.id = mcp_suggest::new_proposal_id(),
                    .at = mcp_suggest::unix_seconds_now(),
                    .change = std::move(change),
                    .summary = std::move(summary),
                    .reason = trimmed_chars(reason, kReasonChars),
                    .status = ProposalStatus::pending,
                    .result = std::nullopt,
                    .batch = std::move(batch)};
  // Each proposal has a settings key of its own, prefix plus id, so adding one doesn't rewrite a
  // list of the others.
  APP_TRY(fin_db::settings::set(db_, std::string(mcp_suggest::kProposalKeyPrefix) + proposal.id,
                                proposal.serialize()));
  return proposal;
}

std::expected<Proposal, std::string> App::approve_suggestion(std::string_view id) {
  // This look at the list gives a clear message for an unknown or already decided id. It can't
  // settle a race, since another process may approve between the reading and the claim below.
  APP_ASSIGN_OR_RETURN(auto listed, mcp_suggest::proposals(db_));
  const auto pending = mcp_suggest::keep_pending_proposals(std::move(listed));
  if (std::ranges::none_of(pending, [&](const Proposal& p) { return p.id == id; })) {
    return std::unexpected(std::string("That suggestion is gone or was already decided."));
  }
  // The claim: only one approval of a proposal gets past it, in this process or another.
  APP_ASSIGN_OR_RETURN(Proposal claimed, mcp_suggest::set_proposal_status(
                                             db_, id, ProposalStatus::approved, std::nullopt));

  std::expected<std::string, std::string> outcome;
  {
    // Changes made from here on are recorded under this author: "ask" for a proposal that belongs
    // to a batch, "assistant" for one that stands alone. The braces end the scope before the final
    // status is written.
    const fin_db::history::ActorScope author(db_, claimed.batch ? "ask" : "assistant");
    // Without the author in place no change is attempted, and the claimed proposal ends as failed.
    if (!author.status()) {
      outcome = std::unexpected(error_text(author.status().error()));
    } else {
      // The early returns of the macros in these branches leave only the lambda. A failing step
      // therefore lands in outcome and is stored as the proposal's result; returning from the
      // method itself would leave a claimed proposal without one.
      outcome = std::visit(
          [&](const auto& kind) -> std::expected<std::string, std::string> {
            using T = std::remove_cvref_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, K::Category>) {
              APP_ASSIGN_OR_RETURN(const auto done,
                                   set_category(kind.txn_id, kind.category, kind.remember));
              if (done.also_updated > 0) {
                return fmt::format("Filed under {}, plus {} more from the same merchant.",
                                   done.category, done.also_updated);
              }
              return fmt::format("Filed under {}.", done.category);
            } else if constexpr (std::is_same_v<T, K::Note>) {
              APP_ASSIGN_OR_RETURN(const std::string tags, approved_note_tags(*this, kind));
              APP_TRY(set_note_tags(kind.txn_id, kind.note, tags));
              return std::string("Note saved.");
            } else if constexpr (std::is_same_v<T, K::Goal>) {
              Goal goal = kind.goal;
              // A proposal without links takes over those of the stored goal with the same name,
              // so that saving it doesn't hand set_goal an empty list in their place. Links named
              // by the proposal are used as they are.
              if (goal.links.empty()) {
                APP_ASSIGN_OR_RETURN(auto stored, load_goals());
                if (const Goal* same = find_goal_by_name(stored, fin_core::text::trim(goal.name));
                    same != nullptr) {
                  goal.links = mcp_suggest::copy_goal_links(same->links);
                }
              }
              APP_TRY(set_goal(goal));
              return std::string("Goal saved.");
            } else if constexpr (std::is_same_v<T, K::Budget>) {
              APP_TRY(set_budget(kind.category, kind.monthly_cents, std::nullopt));
              return std::string("Budget saved.");
            } else if constexpr (std::is_same_v<T, K::Scenario>) {
              // The question is worked out anew against the plan as it is today, so the saved
              // changes may differ from those in the summary. If none are left, the approval fails
              // and no scenario is saved.
              APP_ASSIGN_OR_RETURN(const auto found, whatif(kind.question, today(), std::nullopt));
              if (found.changes.empty()) {
                return std::unexpected(
                    std::string("The plan has changed and that what-if no longer applies."));
              }
              APP_ASSIGN_OR_RETURN(const auto saved,
                                   save_scenario(kind.name, found.changes, today()));
              return fmt::format("Saved as scenario {}.", saved.id);
            } else if constexpr (std::is_same_v<T, K::CancelMark>) {
              APP_TRY(set_cancel_mark(kind.payee, kind.on));
              return std::string(kind.on ? "Added to the to-cancel list."
                                         : "Taken off the to-cancel list.");
            } else if constexpr (std::is_same_v<T, K::Rule>) {
              // The same call as for a category, but always with remember set, so approving a rule
              // also files the transaction it was made from.
              APP_ASSIGN_OR_RETURN(const auto done, set_category(kind.txn_id, kind.category, true));
              if (done.also_updated > 0) {
                return fmt::format("Remembered, and filed {} more from the same merchant.",
                                   done.also_updated);
              }
              return std::string("Remembered.");
            } else {
              static_assert(std::is_same_v<T, K::Split>);
              APP_TRY(set_splits(kind.txn_id, kind.parts, false));
              return std::string("Split saved.");
            }
          },
          static_cast<const mcp_suggest::ProposedChangeVariant&>(claimed.change));
    }
  }  // the earlier author is back

  // Once claimed, the proposal is always written with its final status.
  claimed.status = outcome ? ProposalStatus::approved : ProposalStatus::failed;
  // result holds the success message or the error text, whichever applies. The error is copied
  // here and moved out only at the final return, after the proposal has been written.
  claimed.result = outcome ? *outcome : outcome.error();
  APP_TRY(fin_db::settings::set(db_, std::string(mcp_suggest::kProposalKeyPrefix) + claimed.id,
                                claimed.serialize()));
  // The caller gets the error although the proposal was stored. As a failed one it is no longer
  // pending, so approving it again is refused.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return claimed;
}

std::expected<std::vector<mcp_suggest::LogEntry>, std::string> App::assistant_log() const {
  // Only a failed read is an error. A log that was never written or can't be parsed counts as
  // empty, so it can't keep the page from opening, and the next logged call writes a fresh one.
  APP_ASSIGN_OR_RETURN(const auto stored, fin_db::settings::get(db_, "mcp_log"));
  if (!stored) return std::vector<mcp_suggest::LogEntry>{};
  auto log = fin_json::json_from_text<std::vector<mcp_suggest::LogEntry>>(*stored);
  if (!log) return std::vector<mcp_suggest::LogEntry>{};
  return std::move(*log);
}

void App::log_assistant_call(std::string_view tool, bool ok) {
  // Read, change, write: two processes logging at once can lose one entry. A log is not worth
  // a lock across processes.
  std::vector<mcp_suggest::LogEntry> log =
      assistant_log().value_or(std::vector<mcp_suggest::LogEntry>{});
  // The newest entry goes to the front, which is why the resize below drops the oldest ones.
  log.insert(log.begin(), mcp_suggest::LogEntry{
                              .at = mcp_suggest::unix_seconds_now(),
                              .tool = mcp_suggest::first_chars(tool, assistant::kLoggedToolChars),
                              .ok = ok});
  if (log.size() > assistant::kKeptLogEntries) log.resize(assistant::kKeptLogEntries);
  // The tool call is never affected by its log.
  (void)fin_db::settings::set(db_, "mcp_log", fin_json::json_to_text(log));
}

std::expected<mcp_suggest::AssistantAccess, std::string> App::clear_assistant_log() {
  // Stores an empty list and keeps the key; the page is then read again, so the caller sees the
  // stored state.
  APP_TRY(fin_db::settings::set(db_, "mcp_log", "[]"));
  return assistants_page();
}

std::expected<bool, std::string> App::assistant_access_on() const {
  APP_ASSIGN_OR_RETURN(const auto value, fin_db::settings::get(db_, "mcp_enabled"));
  // A switch that was never set compares unequal to "on", so access is off until it is turned on.
  return value == "on";
}

std::expected<mcp_suggest::AssistantAccess, std::string> App::set_assistant_access(bool on) {
  APP_TRY(fin_db::settings::set(db_, "mcp_enabled", on ? "on" : "off"));
  return assistants_page();
}

std::expected<mcp_suggest::AssistantAccess, std::string> App::assistants_page() const {
  mcp_suggest::AssistantAccess access;
  // The parts are read one after the other, and the first failure fails the whole page.
  APP_ASSIGN_OR_RETURN(access.enabled, assistant_access_on());
  APP_ASSIGN_OR_RETURN(access.log, assistant_log());
  APP_ASSIGN_OR_RETURN(access.suggest, mcp_suggest::suggestions_on(db_));
  APP_ASSIGN_OR_RETURN(auto listed, mcp_suggest::proposals(db_));
  // The list is cut to the page's length without a filter on status here, unlike in
  // approve_suggestion, which looks at pending ones alone.
  access.proposals =
      mcp_suggest::take_first_proposals(std::move(listed), assistant::kPageProposals);
  return access;
}

}  // namespace fin_app
