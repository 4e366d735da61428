#pragma once

// fin_app::App: the one object through which the program reaches the household's data. It owns
// the database connection, the active categorising rules, the library folders, the clock and the
// interchangeable AI and text-recognition backends; every feature is one of its members.
//
// Members are declared here grouped by feature; each feature defines its members in its own
// source file (categories.cpp, months.cpp ...) and keeps its record types in its own header, so
// this header includes little. No member is thread-safe by itself: callers hold the one App
// mutex (shared_app.h), or own the App on their only thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fin_app/filing/library.h"
#include "fin_app/rule_maps.h"
#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_db/connection.h"
#include "fin_ledger/rules.h"

namespace fin_core {
struct LocalDateTime;
}
namespace plover_backup {
class Naming;
struct WrittenBackup;
}  // namespace plover_backup
namespace plover_backup {
struct BackupSettings;
struct BackupStatus;
struct BackupOverview;
}  // namespace plover_backup
namespace fin_db::history {
struct TxnHistoryRow;
}
namespace fin_db::ledger {
struct CashFlowPeriod;
struct CategoryAmount;
enum class Flow : std::uint8_t;
enum class Lines : std::uint8_t;
}  // namespace fin_db::ledger
namespace fin_db::trash {
struct DeletedTxn;
}
namespace fin_db::documents {
struct NameAndContent;
}
namespace fin_db {
class Owner;
class Side;
}  // namespace fin_db
namespace fin_db::follow_up {
struct Clearing;
}
namespace fin_core::grain {
struct Period;
}
namespace fin_db::sync_apply {
struct SyncConflict;
}
namespace fin_sync {
struct Clock;
struct Op;
}  // namespace fin_sync
namespace fin_app {
struct SyncKeys;
struct Secrets;  // sync/household_sync.h
struct HouseholdInvite;
struct HouseholdJoined;
struct PendingPartner;
struct HouseholdStatus;
struct SyncApplyReport;
struct SyncRunReport;
struct SyncApplyFailure;
struct BatchSource;
}  // namespace fin_app
namespace fin_app::mcp_suggest {
struct Proposal;
struct ProposedChange;
struct LogEntry;
struct AssistantAccess;
}  // namespace fin_app::mcp_suggest
namespace fin_ledger {
struct SmartRule;
}
namespace fin_json {
class Value;
}
namespace fin_ingest {
struct StatementLine;
struct ClosingBalance;
struct CsvLayout;
}  // namespace fin_ingest
namespace fin_app::bank {
struct LinkedItem;
}

namespace fin_plan {
struct PlanInput;
}  // namespace fin_plan
namespace fin_plan::tax {
struct EstPayment;
struct PriorYearTax;
struct Withheld;
}  // namespace fin_plan::tax
namespace fin_plan::params {
struct Assumption;
}  // namespace fin_plan::params
namespace fin_plan {
struct Holding;
struct Checkup;
enum class Risk : std::uint8_t;
}  // namespace fin_plan
namespace fin_app {
struct StoredGrant;
struct OptionsSummary;
struct PlanFileImport;
}  // namespace fin_app
namespace fin_app {
struct UpdateSettings;

struct Household;
struct TaxLawRow;  // household.h
struct GlideRow;   // household.h
struct CategoryChange;
struct CategoryUndo;
struct HistoryEntry;
struct OwnerChoice;
class OwnerIndex;
struct RuleLine;
struct RulePreview;
struct SmartRuleView;
struct SplitPart;
struct MerchantLine;
struct MerchantLookalike;
struct TxnView;
struct SavedView;
struct SideSuggestion;
struct WatchList;
struct RecurringPayee;
struct SpendingPace;
struct CategoryInfo;
struct CategoryMerge;
struct NeedsWants;
struct BillMatches;
struct DocumentReading;
struct DocSummary;
struct ReceiptMatches;
struct LogoImage;
struct Brand;
struct FiledDocument;
struct FilingEntry;
struct InboxScanResult;
struct WatchedFolder;                 // watch.h
struct FolderScanResult;              // watch.h
struct ReceiptFolder;                 // watch.h
struct ReceiptScanResult;             // watch.h
enum class WatchMode : std::uint8_t;  // watch.h
struct ImportSummary;

// The lines a small write changed (their days before and after the change, and their
// accounts), so that the ledger's follow-up steps look only at what those lines can reach, and
// at what changed since each step last ran (books/follow_up.h). A step given none goes over the
// whole ledger.
struct ChangedLines {
  fin_core::Day first;
  fin_core::Day last;
  std::vector<std::int64_t> accounts;
};
using FollowUpScope = std::optional<ChangedLines>;

struct ColumnPick;
struct CsvPreview;
struct FolderImportResult;
struct ExportRows;
class TextModel;
class WhatIfParser;
class ChangeApplier;  // ai.h
class CloudTaskRunner;
class AiNoticeCell;
class PeopleNamesCell;
class AiActivityLog;
struct AiNotice;
struct AiActivityEntry;
struct AiSettings;  // ai_settings.h
struct AiSettingsInput;
struct ModelSettings;
struct Change;          // whatif_change.h
struct WhatIfPrepared;  // assistant/whatif.h
struct WhatIfStart;     // assistant/whatif.h
// Ask and the model's small jobs: plan/explain.h, plan/suggest.h and assistant/chat.h.
struct AskAnswer;
struct Explanation;
struct ExplainFacts;
struct AssumptionSuggestion;
struct CategorySuggestion;
struct ValueEstimate;
struct AccountInfo;
struct NewDebt;
struct BalanceSheet;
struct Terms;
struct Forecast;
struct MonthClose;
struct PastBalance;
struct NetWorthPoint;
struct PastBalanceImport;
struct NetWorthSeries;
struct Budgets;
struct BudgetStatusRow;
struct BudgetFill;
struct BudgetPick;
struct MineYoursOurs;
struct PeriodData;
struct PeriodLine;
enum class BudgetKind : std::uint8_t;
struct BudgetGroup;
struct BudgetPlan;
struct BudgetGrid;
struct SavedScenario;
struct AskBatch;       // assistant/ask_changes.h
struct BatchDecision;  // assistant/ask_changes.h
struct PlanRef;        // plans.h
struct ItemPlanState;  // plans.h
struct PlanCardEntry;  // scenario_runs.h
struct ScenarioInput;  // scenario_runs.h
struct WorkbookScenarios;  // scenarios.h
struct DebtRow;
struct WeeklyRecap;
struct RecapMove;
struct RecapNotice;
struct DueNotice;
struct InsightNote;
struct SetupProgress;
struct TermsAcceptance;
struct DashboardLayout;
struct Goal;
struct GoalView;
struct DebtPlans;
struct StudentLoanView;
struct LoanCandidate;
struct AllocationPlan;
struct Connections;
struct ConnectionHosts;
struct ConnectionSources;
struct FoundPayment;
struct ScheduleC;
struct PlanFromBooks;
struct WithholdingCheck;
struct EstimatedTaxStatus;
struct Paystub;
struct SsaBenefits;
struct StreamRow;
struct ConnectionSetup;
struct Baseline;
struct JournalEntry;
struct SavingsProgress;
struct PlanVsActual;
struct PlanVsActualSettings;
struct PortfolioYear;
struct YearlyReturns;
struct RestoreReport;
struct PlanCheck;
struct RefinePlan;
struct FuturesInput;
struct SurvivorOutlook;
struct SurvivorRow;
struct InterviewPrefill;
struct EstateRow;
struct EstateReport;
struct EstateDocs;
struct RetireWhen;    // retire_when.h
struct PreparedPlan;  // scenario_runs.h
namespace household {
class ReadFallback;  // read_fallback.h
}  // namespace household

// Today's calendar date in the computer's local time zone.
[[nodiscard]] fin_core::Day local_today();

class App {
 public:
  // Gives today's date to every date-dependent feature; tests put a fixed day in its place.
  using Clock = std::function<fin_core::Day()>;

  // --- Construction, settings and caches (app.cpp) ------------------------------------------

  // Takes the open, migrated connection. Never fails: stored rules or renames that cannot be
  // read are skipped, and a failure to clear a history author left behind is ignored.
  explicit App(fin_db::DbConnection db);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  [[nodiscard]] fin_db::DbConnection& db() { return db_; }
  [[nodiscard]] const fin_db::DbConnection& db() const { return db_; }

  // Where the follow-up steps keep the taking out of their notes while a NoteClearings
  // (books/follow_up.h) lives; none when each step takes out its own at once.
  [[nodiscard]] std::vector<fin_db::follow_up::Clearing>* kept_note_clearings() const {
    return note_clearings_;
  }
  void keep_note_clearings(std::vector<fin_db::follow_up::Clearing>* into) const {
    note_clearings_ = into;
  }

  [[nodiscard]] fin_core::Day today() const { return clock_(); }
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // The active rules: the built-in merchant rules, then the user's, with the saved renames.
  [[nodiscard]] const fin_ledger::RuleList& rules() const { return rules_; }

  // The setting's text; "" when the key is absent; a store failure as its text.
  [[nodiscard]] std::expected<std::string, std::string> read_setting(std::string_view key) const;

  // Re-reads the cached names of the household's people (empty when it cannot be loaded).
  void refresh_caches();

  // Appends the rules stored under "user_rules" to the active list; a missing or unreadable
  // value changes nothing and says nothing.
  void load_user_rules();

  // --- Categories (categories.cpp) ----------------------------------------------------------

  // Renames categories in the built-in rules as "categories.aliases" records, pair by pair in
  // stored order. The user's own rules were saved under the names in use and stay as they are.
  void apply_category_aliases();

  // The names in "categories.hidden"; a missing or unreadable value or a store error gives none.
  [[nodiscard]] std::vector<std::string> hidden_categories() const;

  // Every category: stored rows with their use, those only rules name, and Transfer; by name.
  [[nodiscard]] std::expected<std::vector<CategoryInfo>, std::string> category_list() const;
  // Adds the category or changes its kind; a given group (even blank) is set as well.
  [[nodiscard]] std::expected<void, std::string> add_category(
      std::string_view name, std::string_view kind, std::optional<std::string> group);
  // Renames or merges everywhere the name is stored (ledger, settings, aliases, user rules) in
  // one store transaction; the running rules change only once it is committed.
  [[nodiscard]] std::expected<void, std::string> rename_category(std::string_view old_name,
                                                                 std::string_view new_name);
  [[nodiscard]] std::expected<CategoryMerge, std::string> merge_category(std::string_view from,
                                                                         std::string_view into,
                                                                         bool rewrite_rules);
  [[nodiscard]] std::expected<void, std::string> set_category_hidden(std::string_view name,
                                                                     bool hidden);
  [[nodiscard]] std::expected<void, std::string> set_category_group(
      std::string_view name, std::optional<std::string> group);
  // The settings and rule part of a rename; the caller holds the store transaction. Changes
  // the given rule list (a copy of the running one) and returns how many user rules changed.
  [[nodiscard]] std::expected<std::int64_t, std::string> rewrite_category_references(
      std::string_view old_name, std::string_view new_name, bool include_user_rules,
      fin_ledger::RuleList& rules);

  // --- Needs and wants (needs.cpp) ----------------------------------------------------------

  // Up to twelve complete months of spending before the day's month, scaled to a year.
  [[nodiscard]] std::expected<NeedsWants, std::string> needs_wants(std::string_view day) const;
  // Stores the mark, or removes it when none so the guess applies again.
  [[nodiscard]] std::expected<void, std::string> set_category_need(std::string_view category,
                                                                   std::optional<bool> need);
  // The marks of "spending.needs"; unreadable means none; fails only on a store error.
  [[nodiscard]] std::expected<std::map<std::string, bool>, std::string> load_needs() const;

  // --- Month closes (months.cpp) ------------------------------------------------------------

  // The closed months as stored in "closed_months" ("%Y-%m" texts, in stored order).
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> closed_months() const;
  [[nodiscard]] std::expected<bool, std::string> is_month_closed(fin_core::Day day) const;
  // For a line of the account: a month that only a partner closed holds only for the accounts
  // the partner sees in full.
  [[nodiscard]] std::expected<bool, std::string> is_month_closed(fin_core::Day day,
                                                                 std::int64_t account_id) const;
  // "{Month YYYY} is closed. Reopen it on the Close page to change it." for a closed month;
  // "{Month YYYY} was closed by your partner. Reopen it on the Close page to change it." for
  // one that only a partner closed.
  [[nodiscard]] std::expected<void, std::string> ensure_month_open(fin_core::Day day) const;
  // The same for a line of the account, as is_month_closed weighs it.
  [[nodiscard]] std::expected<void, std::string> ensure_month_open(fin_core::Day day,
                                                                   std::int64_t account_id) const;
  // As ensure_month_open for the line's day and account; "No such transaction." when it cannot
  // be loaded.
  [[nodiscard]] std::expected<void, std::string> ensure_txn_month_open(std::int64_t txn_id) const;

  // --- Household (household.cpp) ------------------------------------------------------------

  // The saved household, the example one while none is saved, or the reading error's text.
  [[nodiscard]] std::expected<Household, std::string> load_household() const;
  // Whether the base setting "household" holds a value at all (the active plan is not asked).
  [[nodiscard]] std::expected<bool, std::string> household_is_saved() const;

  // Storing the household and the small edits of the active plan's household. Each runs under
  // the caller's App lock and reads today from the App's clock.

  // Validates a copy (its state upper-cased), gives its rows ids against the stored record and
  // stores it compact, then refreshes the caches. Nothing is written unless every check passed;
  // an unreadable stored text is kept under "household.unreadable" before it is replaced.
  [[nodiscard]] std::expected<void, std::string> write_household(const Household& household);
  // The active plan's household as the planner reads it on the day.
  [[nodiscard]] std::expected<fin_plan::PlanInput, std::string> plan_input(fin_core::Day day) const;
  // Every assumption parameter in key order, with the household's pick or the likeliest option.
  [[nodiscard]] std::expected<std::vector<fin_plan::params::Assumption>, std::string> assumptions()
      const;
  // Picks the option of a parameter (an empty label removes the pick); the household after it.
  [[nodiscard]] std::expected<Household, std::string> set_pick(std::string_view key,
                                                               std::string_view label);
  // The tax-law change and the glide path: a given row is checked first, whether on or not.
  [[nodiscard]] std::expected<void, std::string> save_tax_law(const std::optional<TaxLawRow>& law);
  [[nodiscard]] std::expected<void, std::string> save_glide_path(
      const std::optional<GlideRow>& glide);

  // --- Categorising a line (categorize.cpp) -------------------------------------------------

  // Sets the line's category (trimmed; a new name becomes an expense category). With remember,
  // also teaches a user rule for the payee's merchant and files, as the author "rule", every
  // uncategorised line in an open month that the rules now recognise.
  [[nodiscard]] std::expected<CategoryChange, std::string> set_category(std::int64_t id,
                                                                        std::string_view category,
                                                                        bool remember);
  // Takes a set_category change back: the line's earlier category, the filed lines cleared
  // (those deleted since or in closed months passed over), the user rules as they were.
  [[nodiscard]] std::expected<void, std::string> undo_category(const CategoryUndo& undo);
  // The names offered when categorising: the ledger's, the rules', "Transfer"; hidden ones out.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> category_choices() const;
  // Files uncategorised lines by the active rules; counts and lists the lines filed.
  [[nodiscard]] std::expected<void, std::string> refile_uncategorized(
      std::uint64_t& counter, std::vector<std::int64_t>& filed);
  // Stores the active list's user rules under "user_rules" (guarded: an unreadable stored value
  // is kept aside first).
  [[nodiscard]] std::expected<void, std::string> store_user_rules();

  // --- Change history and undo (history.cpp) ------------------------------------------------

  // The line's changes as sentences, newest first.
  [[nodiscard]] std::expected<std::vector<HistoryEntry>, std::string> transaction_history(
      std::int64_t id) const;
  // Takes one change back while it is the newest of its field and the line still holds its
  // value; recorded as the user's.
  [[nodiscard]] std::expected<void, std::string> undo_history(std::int64_t entry);
  // The category named by a stored category id text, else "no category".
  [[nodiscard]] std::string category_label(const std::optional<std::string>& value) const;
  [[nodiscard]] std::string history_sentence(const fin_db::history::TxnHistoryRow& row) const;
  [[nodiscard]] std::expected<void, std::string> undo_entry(
      const fin_db::history::TxnHistoryRow& row);

  // --- Saved views (saved_views.cpp) --------------------------------------------------------

  [[nodiscard]] std::expected<std::vector<SavedView>, std::string> saved_views() const;
  // Replaces a view of the same name (ASCII case ignored); gives the whole list after.
  [[nodiscard]] std::expected<std::vector<SavedView>, std::string> save_view(SavedView view);
  [[nodiscard]] std::expected<std::vector<SavedView>, std::string> delete_view(
      std::string_view name);
  [[nodiscard]] std::expected<void, std::string> store_saved_views(
      const std::vector<SavedView>& views);

  // --- Cancel marks (cancel_marks.cpp) ------------------------------------------------------

  [[nodiscard]] std::expected<std::vector<std::string>, std::string> cancel_marks() const;
  // Marks or unmarks the payee (trimmed); gives the whole list after, in byte order.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> set_cancel_mark(
      std::string_view payee, bool on);

  // --- Watch lists (watch_lists.cpp) --------------------------------------------------------

  [[nodiscard]] std::expected<std::vector<WatchList>, std::string> watch_lists() const;
  // Replaces the whole set; gives it back trimmed.
  [[nodiscard]] std::expected<std::vector<WatchList>, std::string> save_watch_lists(
      std::vector<WatchList> lists);

  // --- Refunds and income (refunds.cpp) ----------------------------------------------------

  // Nets money-in lines that give a purchase back in full with it, and marks partial refunds
  // (which take the purchase's side and category). Gives how many lines it newly marked. A
  // purchase and its refund share an account, so a scope limits it to the accounts of the
  // changes.
  [[nodiscard]] std::expected<std::uint64_t, std::string> classify_refunds(
      const FollowUpScope& scope = std::nullopt);

  // --- Personal and business sides (business.cpp) -------------------------------------------

  // Only exactly "1" under "business_enabled" is on; anything else, or a store error, is off.
  [[nodiscard]] bool business_enabled() const;
  [[nodiscard]] std::expected<void, std::string> set_business_enabled(bool on);
  // "side_rules": a missing or unreadable value, or a store error, gives no rules.
  [[nodiscard]] business::SideRules load_side_rules() const;
  // Guarded: an unreadable stored value is kept aside first.
  [[nodiscard]] std::expected<void, std::string> save_side_rules(const business::SideRules& rules);
  // Sets the line's own side by hand ("all" or blank: back to its account's side). With
  // remember, also keeps the choice as a side rule for the merchant and applies the rules;
  // gives how many other lines they changed.
  [[nodiscard]] std::expected<std::uint64_t, std::string> set_txn_side(std::int64_t id,
                                                                       std::string_view side,
                                                                       bool remember);
  [[nodiscard]] std::expected<void, std::string> set_account_side(std::int64_t account_id,
                                                                  std::string_view side);
  // The closed-month refusal for the first line of the account, by day, that a change of the
  // account's own side or owner would reach (a line not in own_ids).
  [[nodiscard]] std::expected<void, std::string> ensure_account_lines_open(
      std::int64_t account_id, const std::unordered_set<std::int64_t>& own_ids) const;
  // Gives lines the side of their merchant's rule, never touching sides set by hand or by the
  // refund classifier nor lines in closed months; gives how many lines changed. Each line is
  // decided alone, so a scope limits it to the days and accounts of the changes.
  [[nodiscard]] std::expected<std::uint64_t, std::string> apply_side_rules(
      const FollowUpScope& scope = std::nullopt);
  // Lines on the personal side that look like business costs, newest first, at most 200.
  [[nodiscard]] std::expected<std::vector<SideSuggestion>, std::string> side_suggestions() const;
  // Period totals; the side filter counts only while business mode is on.
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string> cash_flow(
      std::string_view from, std::string_view to, std::string_view grain,
      std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string>
  cash_flow_by_period(fin_core::Day from, fin_core::Day to, std::string_view grain,
                      std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string>
  cash_flow_by_period(fin_core::Day from, fin_core::Day to, std::string_view grain,
                      std::optional<std::string_view> side, fin_db::ledger::Lines lines) const;
  // The category totals of the period of the grain holding the day.
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CategoryAmount>, std::string> categories(
      std::string_view day, std::string_view grain, bool income,
      std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CategoryAmount>, std::string>
  category_breakdown(fin_core::Day day, std::string_view grain, bool income,
                     std::optional<std::string_view> side) const;

  // --- Owners of accounts, lines and splits (owners.cpp) ------------------------------------

  // "joint" (any case) at once; else a person id that one of the household's people has.
  [[nodiscard]] std::expected<fin_db::Owner, std::string> check_owner(std::string_view text) const;
  // The household's people in order, then Joint.
  [[nodiscard]] std::expected<std::vector<OwnerChoice>, std::string> owner_choices() const;
  // No owner: the line follows its account again.
  [[nodiscard]] std::expected<void, std::string> set_txn_owner(
      std::int64_t id, std::optional<std::string_view> owner);
  // One element per split part, in split order; all parts or none are written.
  [[nodiscard]] std::expected<void, std::string> set_split_owners(
      std::int64_t id, const std::vector<std::optional<std::string>>& owners);
  [[nodiscard]] std::expected<void, std::string> set_account_owner(std::int64_t account_id,
                                                                   std::string_view owner);
  // Built fresh for each owner view.
  [[nodiscard]] std::expected<OwnerIndex, std::string> owner_index() const;
  // The accounts' owners and the household's people only, for a view that adds the own owners
  // of just the lines it shows.
  [[nodiscard]] std::expected<OwnerIndex, std::string> account_owner_index() const;

  // --- Owner budgets and the household's period data (owner_budgets.cpp, period_data.cpp) ---

  // "budgets.owners": owner id to category to monthly cents. Absent or unreadable is empty.
  [[nodiscard]] std::expected<std::map<std::string, std::map<std::string, fin_core::Cents>>,
                              std::string>
  owner_budgets() const;
  // The owner must be one of the owner choices' ids exactly. A given amount (0 too) is stored,
  // none removes the category; an owner left without categories goes. A stored value that
  // can't be read is refused, never replaced.
  [[nodiscard]] std::expected<void, std::string> set_owner_budget(
      std::string_view owner, std::string_view category, std::optional<fin_core::Cents> monthly);
  // The period's totals per owner (the people, then Joint), each with its budgets over the
  // calendar months the period touches.
  [[nodiscard]] std::expected<MineYoursOurs, std::string> mine_yours_ours(
      std::string_view from, std::string_view to) const;
  // Everything the owner views and the household workbook show of the period, gathered in one
  // pass; the value needs nothing of the App afterwards.
  [[nodiscard]] std::expected<PeriodData, std::string> mine_yours_ours_totals(
      std::string_view from, std::string_view to) const;
  // Every line of the days (both included), a split line as one line per part, each with its
  // owner's place among the choices and what it counts as.
  [[nodiscard]] std::expected<std::vector<PeriodLine>, std::string> period_lines(
      fin_core::Day from, fin_core::Day to, const OwnerIndex& owners,
      const std::unordered_map<std::int64_t, std::string>& account_names,
      const std::vector<OwnerChoice>& choices) const;

  // --- Deleting and restoring lines (trash.cpp) ---------------------------------------------

  // Every check before anything moves; frees the netted partners of the deleted lines and works
  // the refunds out again. Gives how many lines moved to the trash.
  [[nodiscard]] std::expected<std::int64_t, std::string> delete_transactions(
      const std::vector<std::int64_t>& ids);
  // Newest deletion first, after the purge.
  [[nodiscard]] std::expected<std::vector<fin_db::trash::DeletedTxn>, std::string>
  recently_deleted();
  // Recorded as added by "restore"; the line comes back without its netted and refund marks.
  [[nodiscard]] std::expected<void, std::string> restore_transaction(std::int64_t id);
  // Drops the entries deleted more than 30 days ago and the history of lines gone for good.
  [[nodiscard]] std::expected<void, std::string> purge_trash();

  // --- Splits and split rules (splits.cpp) --------------------------------------------------

  // Checks every part (two or more, each with a category, of the line's sign, adding up to it;
  // none removes the split) before it writes; a history row only when the parts change.
  [[nodiscard]] std::expected<void, std::string> check_split(std::int64_t id,
                                                             const std::vector<SplitPart>& parts);
  // With remember, also keeps the split as shares for the merchant and splits the lines the
  // remembered splits now reach; gives how many.
  [[nodiscard]] std::expected<std::uint64_t, std::string> set_splits(
      std::int64_t id, const std::vector<SplitPart>& parts, bool remember);
  // "split_rules"; a missing or unreadable value gives no rules.
  [[nodiscard]] SplitRules load_split_rules() const;
  // Splits the lines without parts that a remembered split reaches (not netted, not transfers,
  // not in closed months); gives how many. A scope limits it to the days and accounts of the
  // changes.
  [[nodiscard]] std::expected<std::uint64_t, std::string> apply_split_rules(
      const FollowUpScope& scope = std::nullopt);

  // --- Smart rules in use (smart_rules.cpp) -------------------------------------------------

  [[nodiscard]] std::expected<std::vector<fin_ledger::SmartRule>, std::string> load_smart_rules()
      const;
  // Stores the list and moves the mark past every line there is now.
  [[nodiscard]] std::expected<void, std::string> store_smart_rules(
      const std::vector<fin_ledger::SmartRule>& rules);
  [[nodiscard]] std::expected<void, std::string> advance_smart_rules_mark();
  // Before lines are added: the mark comes down to the highest line there is. A line gets the
  // id after the highest one, so once the lines above the mark are deleted (a partner's lines
  // withdrawn, say) the next ones would take ids at or below it and no rule would see them.
  [[nodiscard]] std::expected<void, std::string> lower_smart_rules_mark();
  [[nodiscard]] std::expected<std::vector<SmartRuleView>, std::string> smart_rules() const;
  // Id below 1 adds the rule with the next id; another id replaces that rule.
  [[nodiscard]] std::expected<SmartRuleView, std::string> save_smart_rule(
      fin_ledger::SmartRule rule);
  [[nodiscard]] std::expected<void, std::string> move_smart_rule(std::int64_t id, bool up);
  [[nodiscard]] std::expected<void, std::string> delete_smart_rule(std::int64_t id);
  // Runs the one rule (even when switched off) over every line; gives how many changed.
  [[nodiscard]] std::expected<std::uint64_t, std::string> apply_smart_rule(std::int64_t id);
  // What the rule would do now; stores nothing.
  [[nodiscard]] std::expected<RulePreview, std::string> preview_smart_rule(
      const fin_ledger::SmartRule& rule) const;
  // The enabled rules over the lines that came since the mark, as the author "rule"; the mark
  // moves only when the run succeeds.
  [[nodiscard]] std::expected<std::uint64_t, std::string> run_smart_rules_on_new();
  // The name exactly as given (an empty text too); none clears the hand-set name.
  [[nodiscard]] std::expected<void, std::string> set_merchant_name(
      std::int64_t id, std::optional<std::string_view> name);
  [[nodiscard]] std::expected<std::vector<RuleLine>, std::string> smart_rule_lines(
      std::optional<std::int64_t> mark) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> run_smart_rule_list(
      const std::vector<fin_ledger::SmartRule>& rules, std::optional<std::int64_t> mark);

  // --- Transactions: lists, views and hand entry (transactions.cpp) ------------------------

  // Every list of lines is built here: the days from and to (both included), newest first, only
  // the uncategorised ones when asked, at most 500 when limited.
  [[nodiscard]] std::expected<std::vector<TxnView>, std::string> transaction_views(
      std::string_view from, std::string_view to, bool only_uncategorized, bool limited);
  [[nodiscard]] std::expected<std::vector<TxnView>, std::string> transactions(
      std::string_view from, std::string_view to, bool only_uncategorized);
  [[nodiscard]] std::expected<std::vector<TxnView>, std::string> all_transactions(
      std::string_view from, std::string_view to);
  // Every line under the name it is shown with.
  [[nodiscard]] std::expected<std::vector<MerchantLine>, std::string> all_transaction_views();
  // A line typed by hand; every check passes before anything is written. Gives its id.
  [[nodiscard]] std::expected<std::int64_t, std::string> add_transaction(
      std::int64_t account_id, std::string_view day, fin_core::Cents cents,
      std::string_view payee, std::optional<std::string_view> category, std::string_view note);
  // Tags lower-cased, each once, joined with ","; the note trimmed.
  [[nodiscard]] std::expected<void, std::string> set_note_tags(std::int64_t id,
                                                               std::string_view note,
                                                               std::string_view tags);
  [[nodiscard]] std::expected<void, std::string> set_hidden(std::int64_t id, bool hidden);
  // Files uncategorised lines of opposite amounts in two of the household's accounts, at most
  // 4 days apart, under "Transfer"; netted and refund lines stay out. Gives how many lines. A
  // scope limits it to the lines within the pairing window of the changed days, every account.
  // Lines filed that a refund may have taken from are gone over by the refund check before it
  // returns, unless the caller runs that check next itself.
  enum class RefundCheck : bool { Run, LeftToCaller };
  [[nodiscard]] std::expected<std::uint64_t, std::string> mark_transfers(
      const FollowUpScope& scope = std::nullopt, RefundCheck refunds = RefundCheck::Run);

  // --- Merchant look-alikes and merging (lookalikes.cpp) ------------------------------------

  [[nodiscard]] std::expected<std::vector<MerchantLookalike>, std::string> merchant_lookalikes();
  // A missing or unreadable value gives none.
  [[nodiscard]] std::expected<std::set<std::string>, std::string> dismissed_lookalikes() const;
  [[nodiscard]] std::expected<void, std::string> dismiss_lookalike(std::string_view key);
  // Saves and runs one rename rule per merchant behind the names; gives how many lines changed.
  [[nodiscard]] std::expected<std::uint64_t, std::string> merge_merchants(
      const std::vector<std::string>& names, std::string_view into);
  // --- Recurring payments (recurring.cpp) and spending pace (pace.cpp) ----------------------

  // The payees that repeat on a steady rhythm between the two days (trimmed "%Y-%m-%d"), largest
  // yearly amount first; hidden, netted, refund and Transfer lines do not count.
  [[nodiscard]] std::expected<std::vector<RecurringPayee>, std::string> recurring(
      std::string_view from, std::string_view to) const;
  // This month's spending up to the day beside the whole month before.
  [[nodiscard]] std::expected<SpendingPace, std::string> spending_pace(
      std::string_view today) const;

  // --- Household-sync conflicts (sync_conflicts.cpp) ----------------------------------------

  // The conflicts not yet settled, in id order.
  [[nodiscard]] std::expected<std::vector<fin_db::sync_apply::SyncConflict>, std::string>
  household_conflicts() const;
  // Settles one open conflict; with use_lost the lost value is written back first (into the row
  // while it still exists, or the setting), and a failed write leaves the conflict open.
  [[nodiscard]] std::expected<void, std::string> settle_household_conflict(std::int64_t id,
                                                                           bool use_lost);
  // --- Partner sharing (sync_privacy.cpp) ---------------------------------------------------

  // Marks a line private (the partner sees its day, amount and account only) or shares it again;
  // "No such transaction.".
  [[nodiscard]] std::expected<void, std::string> set_txn_private(std::int64_t id, bool is_private);
  // What the partner sees of an account: the text, trimmed and in any case, is "shared",
  // "balance" (or "balance only") or "private". Refused for an account that came from the
  // partner, whose sharing is theirs to choose.
  [[nodiscard]] std::expected<void, std::string> set_account_visibility(
      std::int64_t account_id, std::string_view visibility);
  // The refund check and the pairing after a line or account came into what every computer
  // sees whole, or left it.
  [[nodiscard]] std::expected<void, std::string> follow_up_sharing();
  // The lines a figure made for a shared setting counts (the plan's spending from the books, a
  // budget fill): in a household only those the partner sees whole, so that nothing of a
  // private line reaches the partner through it; else every line.
  [[nodiscard]] std::expected<fin_db::ledger::Lines, std::string> shared_figure_lines() const;

  // --- What a partner's shared settings act on (sync/sync_setting_share.cpp) ----------------

  // The entries of a shared setting that stand here as a partner last gave them, by their id
  // here (a smart rule's id, a user rule's text, an account group's account id). What a
  // partner's setting holds acts only on the accounts the partner sees in full.
  [[nodiscard]] std::expected<std::set<std::string, std::less<>>, std::string>
  partners_setting_entries(std::string_view key) const;
  // The accounts the partner sees only in part: shared as their balance only, or private.
  [[nodiscard]] std::expected<std::unordered_set<std::int64_t>, std::string>
  accounts_partner_sees_in_part() const;
  // --- Accounts and account groups, hand-entered accounts (accounts.cpp) --------------------

  // The open accounts, ascending id, with their balances and page fields.
  [[nodiscard]] std::expected<std::vector<AccountInfo>, std::string> accounts() const;
  // Within one billion dollars either way ("That amount is too large."); closed accounts too.
  [[nodiscard]] std::expected<void, std::string> set_opening_balance(std::int64_t account_id,
                                                                     fin_core::Cents cents);
  // None: not decided.
  [[nodiscard]] std::expected<void, std::string> set_amounts_reversed(
      std::int64_t account_id, std::optional<bool> reversed);
  // "account_groups": account id to group name; absent gives none, unreadable an error.
  [[nodiscard]] std::expected<std::map<std::int64_t, std::string>, std::string> account_groups()
      const;
  // None or blank takes the account out of its group; a name matching a group in another letter
  // case joins that group as it is written.
  [[nodiscard]] std::expected<void, std::string> set_account_group(
      std::int64_t account_id, std::optional<std::string_view> group);
  // The trimmed name, or why it cannot name a new account (the example is quoted for a blank).
  [[nodiscard]] std::expected<std::string, std::string> check_new_account_name(
      std::string_view name, std::string_view example) const;
  // Every check runs before the account is written; the account, its amount and a debt's terms
  // are written together or not at all. Give the new account's id.
  [[nodiscard]] std::expected<std::int64_t, std::string> add_manual_account(
      std::string_view name, std::string_view kind, fin_core::Cents balance);
  [[nodiscard]] std::expected<std::int64_t, std::string> add_debt(const NewDebt& debt);
  [[nodiscard]] std::expected<void, std::string> add_holding(std::string_view name,
                                                             std::string_view kind,
                                                             fin_core::Cents value);

  // --- Balance sheet (balance_sheet.cpp) and debt terms (debts.cpp) -------------------------

  [[nodiscard]] std::expected<BalanceSheet, std::string> balance_sheet() const;
  // "debt_terms": debt name to its terms; absent gives none, unreadable an error.
  [[nodiscard]] std::expected<std::map<std::string, Terms>, std::string> debt_terms() const;
  [[nodiscard]] std::expected<std::map<std::string, Terms>, std::string> load_debt_terms() const;
  // The balance sheet's debt lines with their stored terms, in the sheet's order.
  [[nodiscard]] std::expected<std::vector<DebtRow>, std::string> debt_rows() const;
  // The name must be one of the balance sheet's debt lines, byte for byte.
  [[nodiscard]] std::expected<void, std::string> save_debt_terms(
      std::string_view name, std::int64_t apr_bp, std::int64_t min_cents,
      std::optional<std::int64_t> term_months);
  // The debt's rate and minimum payment; a term stored with the debt is kept.
  [[nodiscard]] std::expected<void, std::string> set_debt_terms(std::string_view name,
                                                                std::int64_t apr_bp,
                                                                std::int64_t min_cents);
  // Every debt with its terms, and the debts with terms paid off highest rate first, smallest
  // balance first (both with the extra monthly amount) and with the minimums only.
  [[nodiscard]] std::expected<DebtPlans, std::string> debt_plan(std::int64_t extra_cents) const;

  // --- Net worth history and the months entered by hand (net_worth.cpp) ----------------------

  // The 1 to 120 calendar months ending with the current one, oldest first: openings of the
  // open accounts plus every line up to each month's end (today for the current month), or the
  // entered figure for a month that has one.
  [[nodiscard]] std::expected<std::vector<NetWorthPoint>, std::string> net_worth_history(
      std::uint32_t months) const;
  // "past_balances": absent gives none, unreadable the reader's text.
  [[nodiscard]] std::expected<std::vector<PastBalance>, std::string> past_balances() const;
  // Sorted by month, at most 1,200 entries; nothing is written when refused.
  [[nodiscard]] std::expected<void, std::string> save_past_balances(
      std::vector<PastBalance> list);
  // Rewrites the list even when no entry has the month; gives the stored list.
  [[nodiscard]] std::expected<std::vector<PastBalance>, std::string> remove_past_balance(
      std::string_view month);
  // Pasted lines merged by month; lines it cannot use are reported, never failing the import.
  [[nodiscard]] std::expected<PastBalanceImport, std::string> import_past_balances(
      std::string_view text);

  // Balances by asset and debt class with each period's money in and out, for "week", "month",
  // "quarter" or "year"; 0 periods: as many as the books cover (2 to 260). Owner: "all", blank
  // or none keeps every owner. The side is looked at only with the business side on.
  [[nodiscard]] std::expected<NetWorthSeries, std::string> net_worth_series(
      std::string_view grain, std::uint32_t periods, std::optional<std::string_view> owner,
      std::optional<std::string_view> side) const;

  // --- Period totals (totals.cpp), the forecast (forecast.cpp), closing months ---------------
  // --- (month_close.cpp) ----------------------------------------------------------------------

  // One row per period of the grain ("week", "month", "quarter", "year") from the period holding
  // `from` to the one holding `to`, empty periods included; both sides, no Transfer.
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CashFlowPeriod>, std::string>
  period_totals(fin_core::Day from, fin_core::Day to, std::string_view grain) const;
  // The coming 1 to 60 months, the current one first, from the last 24 whole months.
  [[nodiscard]] std::expected<Forecast, std::string> forecast(std::uint32_t months) const;
  // The closed months in calendar order.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> closed_months_sorted() const;
  // A month typed "2026-10": its totals, summary and points worth a look. Changes nothing.
  [[nodiscard]] std::expected<MonthClose, std::string> month_close_check(
      std::string_view month) const;
  // Only a finished month closes; closing twice keeps one entry. Give the check after the change.
  [[nodiscard]] std::expected<MonthClose, std::string> close_month(std::string_view month);
  [[nodiscard]] std::expected<MonthClose, std::string> reopen_month(std::string_view month);

  // --- Monthly budgets, their status and the budget fill (budgets.cpp) ---------------------

  // The budgets of a side: "budgets.business" for business while business is on, else
  // "budgets". Unreadable stored budgets block every operation of that side.
  [[nodiscard]] std::expected<Budgets, std::string> load_budgets(
      std::optional<std::string_view> side) const;
  // 0 removes the category's budget and keeps its rollover mark; "*" is the overall budget.
  [[nodiscard]] std::expected<Budgets, std::string> set_budget(
      std::string_view category, std::int64_t monthly_cents, std::optional<std::string_view> side);
  [[nodiscard]] std::expected<Budgets, std::string> set_budget_rollover(
      std::string_view category, bool on, std::optional<std::string_view> side);
  // The period of the grain holding the day, most overspent first, "Total" last.
  [[nodiscard]] std::expected<std::vector<BudgetStatusRow>, std::string> budget_status(
      std::string_view day, std::string_view grain, std::optional<std::string_view> side) const;
  // What the rolling categories carried over the up to twelve months before a month period.
  [[nodiscard]] std::expected<std::map<std::string, std::int64_t>, std::string> budget_rollovers(
      const fin_core::grain::Period& period, const Budgets& budgets,
      const std::optional<fin_db::Side>& filter) const;
  // Average spending of the 1 to 24 complete months before the day's month.
  [[nodiscard]] std::expected<BudgetFill, std::string> budget_fill(
      std::string_view day, std::uint32_t months, std::optional<std::string_view> side) const;
  // Every pick and the total in one write; nothing is written when any check fails.
  [[nodiscard]] std::expected<Budgets, std::string> apply_budget_fill(
      const std::vector<BudgetPick>& picks, bool total, std::optional<std::string_view> side);

  // --- Budget kinds and groups (budget_kinds.cpp) --------------------------------------------

  // "budget.kinds": category to kind; absent or damaged is empty (only a store failure fails).
  [[nodiscard]] std::expected<std::map<std::string, BudgetKind>, std::string> budget_kinds() const;
  // An empty kind removes the category's kind, so it is guessed again.
  [[nodiscard]] std::expected<void, std::string> set_budget_kind(std::string_view category,
                                                                 std::string_view kind);
  // The day's month's budgets by kind, each with this month's and this year's spending.
  [[nodiscard]] std::expected<std::vector<BudgetGroup>, std::string> budget_groups(
      std::string_view day, std::optional<std::string_view> side) const;
  // Money out per category in one month, of one side or (none) of both.
  [[nodiscard]] std::expected<std::map<std::string, std::int64_t>, std::string> month_spending(
      const std::optional<fin_db::Side>& side, const fin_core::grain::Period& month) const;
  [[nodiscard]] std::expected<std::map<std::string, std::int64_t>, std::string> month_spending(
      const std::optional<fin_db::Side>& side, const fin_core::grain::Period& month,
      fin_db::ledger::Lines lines) const;

  // --- Budget plan and budget grid (budget_plan.cpp) -----------------------------------------

  // The side's plan as the active plan sees it ("budget.plan", or "budget.plan.business" for
  // business while business is on); an unreadable plan blocks every operation of that side.
  [[nodiscard]] std::expected<BudgetPlan, std::string> load_budget_plan(
      std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<void, std::string> save_budget_plan(
      const BudgetPlan& plan, std::optional<std::string_view> side);
  // Sets (cents) or clears (none) the planned amount of up to 120 months; one save at the end.
  [[nodiscard]] std::expected<void, std::string> set_budget_months(
      std::string_view category, const std::vector<std::string>& months,
      std::optional<std::int64_t> cents, std::optional<std::string_view> side);
  // 0 clears the category's planned income.
  [[nodiscard]] std::expected<void, std::string> set_planned_income(
      std::string_view category, std::int64_t monthly_cents, std::optional<std::string_view> side);
  // count columns of a month or a year each, at most 120 months, from the period holding from.
  [[nodiscard]] std::expected<BudgetGrid, std::string> budget_grid(
      std::string_view from, std::string_view grain, std::uint64_t count,
      std::optional<std::string_view> side) const;

  // --- Saved plans and the active plan (plans.cpp) -------------------------------------------

  // "scenarios": nothing stored is an empty list; a list that does not read gives its error.
  [[nodiscard]] std::expected<std::vector<SavedScenario>, std::string> list_scenarios() const;
  [[nodiscard]] std::expected<void, std::string> write_scenarios(
      const std::vector<SavedScenario>& list);
  // The first saved plan with the id, or "That plan no longer exists.".
  [[nodiscard]] std::expected<SavedScenario, std::string> plan_by_id(std::uint32_t id) const;
  // The id in "plans.active" when a saved plan has it; otherwise none, the base plan.
  [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> active_plan() const;
  // Makes a saved plan (looked up first) or, with none, the base plan the active one; the base
  // is stored as the empty text.
  [[nodiscard]] std::expected<void, std::string> set_active_plan(std::optional<std::uint32_t> plan);
  // The active plan's id and name; "Base plan" without an id.
  [[nodiscard]] std::expected<PlanRef, std::string> viewed_plan() const;
  // The household as a plan sees it: the base household with the plan's own differences and
  // then its what-if changes laid over it. With no plan the base household (load_household).
  [[nodiscard]] std::expected<Household, std::string> plan_household(
      std::optional<std::uint32_t> plan) const;
  // Saves into a plan as its differences from the base, which stays as it is (the plan's
  // what-if changes are then part of those differences); with no plan write_household.
  [[nodiscard]] std::expected<void, std::string> save_plan_household(
      std::optional<std::uint32_t> plan, const Household& household);
  // plan_household and save_plan_household for the active plan.
  [[nodiscard]] std::expected<Household, std::string> household() const;
  [[nodiscard]] std::expected<void, std::string> save_household(const Household& household);
  // The household of a saved plan over the given base household, its changes applied by the
  // installed change applier.
  [[nodiscard]] std::expected<Household, std::string> scenario_household(
      const Household& base, const SavedScenario& plan) const;
  // A new, empty saved plan under the trimmed name (1 to 60 characters, unique without regard
  // to the case of A-Z), at most 20 plans; it is not made active here.
  [[nodiscard]] std::expected<SavedScenario, std::string> new_plan(std::string_view name);
  // The cards of the base plan and of every saved plan, each with its plan input for the day or
  // the message why it has none. Only reading the plans or the base household fails the call.
  [[nodiscard]] std::expected<std::vector<PlanCardEntry>, std::string> plan_cards(
      fin_core::Day day) const;
  // The what-if change applier for saved plans' households; the App holds apply_change and
  // describe_change behind it from construction.
  void set_change_applier(std::unique_ptr<ChangeApplier> applier);
  // A setting's JSON value in a plan (none: the base): the stored value with the plan's
  // difference laid over it; none when nothing is stored and the plan changes nothing.
  [[nodiscard]] std::expected<std::optional<fin_json::Value>, std::string> setting_in_plan(
      std::string_view key, std::optional<std::uint32_t> plan) const;
  // Keeps the value as the plan's difference from the stored base, which stays as it is.
  [[nodiscard]] std::expected<void, std::string> save_setting_in_plan(std::uint32_t plan,
                                                                      std::string_view key,
                                                                      const fin_json::Value& value);

  // Single items of the plan settings' lists ("people" of "household", "" of "goals") across
  // the saved plans: in which plans an item is and whether a plan keeps its own version; the
  // plan's own items; the plans that leave a base item out; a plan's version copied to the base.
  [[nodiscard]] std::expected<std::vector<ItemPlanState>, std::string> item_plans(
      std::string_view key, std::string_view list, std::string_view id) const;
  [[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> item_states(
      std::uint32_t plan, std::string_view key, std::string_view list) const;
  [[nodiscard]] std::expected<std::vector<ItemPlanState>, std::string> set_item_plans(
      std::string_view key, std::string_view list, std::string_view id,
      const std::vector<std::uint32_t>& include);
  [[nodiscard]] std::expected<void, std::string> use_in_base(std::uint32_t plan,
                                                             std::string_view key,
                                                             std::string_view list,
                                                             std::string_view id);

  // --- Saved scenarios and their comparison (scenarios.cpp) -------------------------------------

  // Saves a what-if's changes under a trimmed name (1 to 60 characters, unique whatever the case
  // of A-Z, at most 20 records) once they apply to the base household and still make a plan for
  // the day; the record follows later edits of the base.
  [[nodiscard]] std::expected<SavedScenario, std::string> save_scenario(
      std::string_view name, const std::vector<Change>& changes, fin_core::Day day);
  [[nodiscard]] std::expected<SavedScenario, std::string> rename_scenario(std::uint32_t id,
                                                                          std::string_view name);
  // A copy named "{first 54 characters} copy" (then "copy 2", ...) right after its source.
  [[nodiscard]] std::expected<SavedScenario, std::string> duplicate_scenario(std::uint32_t id);
  // Moves a record by the step, held to the ends of the list; the whole list after the move.
  [[nodiscard]] std::expected<std::vector<SavedScenario>, std::string> move_scenario(
      std::uint32_t id, std::int32_t by);
  // The active plan and the undo record are left as they are.
  [[nodiscard]] std::expected<void, std::string> delete_scenario(std::uint32_t id);
  // Makes the record's household the base, keeping the earlier base as the one step of undo
  // (both stored together or neither); the base household read back.
  [[nodiscard]] std::expected<Household, std::string> make_plan(std::uint32_t id);
  // The name of the record whose making can be undone; none when nothing (readable) is kept.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> undoable_plan() const;
  [[nodiscard]] std::expected<Household, std::string> undo_make_plan();
  // The columns of a comparison: the base plan, then each of 1 to 3 records (repeats allowed),
  // each with its plan input for the day and the lines that say how it differs.
  [[nodiscard]] std::expected<std::vector<ScenarioInput>, std::string> compare_scenarios(
      const std::vector<std::uint32_t>& ids, fin_core::Day day) const;
  // The base and every record that still makes a plan, and a problem line for each that does not.
  [[nodiscard]] std::expected<WorkbookScenarios, std::string> workbook_scenario_columns(
      fin_core::Day day) const;
  // The same columns under the household workbook's name for them.
  [[nodiscard]] std::expected<WorkbookScenarios, std::string> scenario_plans(
      fin_core::Day day) const;

  // --- Savings goals (goals.cpp) ---------------------------------------------------------------

  // The goals of the active plan. Goals without an id of their own are given one, and the base
  // list is written back when that happened; "saved goals are unreadable: {}" otherwise.
  [[nodiscard]] std::expected<std::vector<Goal>, std::string> load_goals();
  // Into the active plan's version, or the base setting when no plan is active.
  [[nodiscard]] std::expected<void, std::string> store_goals(const std::vector<Goal>& goals);
  // Checks the goal; the stored goal of its id is replaced in place, renamed when the name is
  // new ("{name} is already a goal." when another goal has it, A-Z in any case). Without a
  // stored id, a goal of the same name is replaced and keeps its id, else it is added (at most
  // 30).
  [[nodiscard]] std::expected<void, std::string> set_goal(const Goal& goal);
  // Every goal of the name, A-Z in any case, the name taken as given; "No such goal." for none.
  [[nodiscard]] std::expected<void, std::string> remove_goal(std::string_view name);
  // Each goal with its progress against the typical surplus of the three months before this one,
  // by date, then name.
  [[nodiscard]] std::expected<std::vector<GoalView>, std::string> goals();

  // --- Student loans (student_loans.cpp), where savings go (allocation.cpp) ------------------

  // Each loan of the active plan's household projected from this year to 40 years on, with the
  // repayment plans compared.
  [[nodiscard]] std::expected<std::vector<StudentLoanView>, std::string> student_loans_view() const;
  // The debts of the books that look like student loans and are not in the plan yet.
  [[nodiscard]] std::expected<std::vector<LoanCandidate>, std::string> student_loan_candidates()
      const;
  // The yearly savings spread over emergency cash, the workplace plan, an IRA and a taxable
  // account, in that order, for the active plan's household.
  [[nodiscard]] std::expected<AllocationPlan, std::string> suggest_allocation(
      std::int64_t yearly_savings_cents) const;

  // --- Setup checklist (setup.cpp), terms (terms.cpp), dashboard layout (dashboard.cpp) -----

  // The five getting-started steps with what the books already hold.
  [[nodiscard]] std::expected<SetupProgress, std::string> setup_progress();
  // Records the trimmed version (1 to 64 bytes) as accepted today.
  [[nodiscard]] std::expected<TermsAcceptance, std::string> accept_terms(std::string_view version);
  // None when never accepted, or when the stored acceptance no longer reads.
  [[nodiscard]] std::expected<std::optional<TermsAcceptance>, std::string> terms_acceptance() const;
  // The stored layout; version 0 and no widgets when none is stored or it no longer reads.
  [[nodiscard]] std::expected<DashboardLayout, std::string> dashboard_layout() const;
  // Stores the layout after its check and gives it back as stored.
  [[nodiscard]] std::expected<DashboardLayout, std::string> save_dashboard_layout(
      const DashboardLayout& layout);

  // --- Bills and billers (bills.cpp) --------------------------------------------------------

  // Works out which bills are paid, suggests the payments that may have paid the others, links
  // a bill to its payment when exactly one fits and names the biller, and marks overdue bills.
  [[nodiscard]] std::expected<BillMatches, std::string> match_bills();
  // "biller_names": lower-case biller to display name; a missing or unreadable value is empty.
  [[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> biller_names()
      const;
  // Gives the document's biller a display name and renames that biller's bills (and their
  // library files) after it; gives how many bills took the new name.
  [[nodiscard]] std::expected<std::uint64_t, std::string> rename_biller(std::int64_t document_id,
                                                                        std::string_view name);
  // Links a receipt or bill to the line it paid, replacing an earlier link of the document.
  [[nodiscard]] std::expected<void, std::string> link_receipt(std::int64_t document_id,
                                                              std::int64_t txn_id);
  // Removes the document's link; no link is no error.
  [[nodiscard]] std::expected<void, std::string> unlink_receipt(std::int64_t document_id);
  [[nodiscard]] std::expected<void, std::string> link_bill(std::int64_t document_id,
                                                           std::int64_t txn_id) {
    return link_receipt(document_id, txn_id);
  }
  [[nodiscard]] std::expected<void, std::string> unlink_bill(std::int64_t document_id) {
    return unlink_receipt(document_id);
  }

  // --- Document vault (vault.cpp) ---------------------------------------------------------

  // The file's text (PDF text, else recognised pictures, else the bytes as UTF-8 text) and what
  // the classifier reads in it. Nothing unreadable is an error: it gives empty text.
  [[nodiscard]] std::expected<DocumentReading, std::string> read_document_fields(
      std::span<const std::uint8_t> bytes) const;
  // One new row, added today, read back as stored.
  [[nodiscard]] std::expected<DocSummary, std::string> store_document(
      std::string_view name, std::string_view kind, std::span<const std::uint8_t> bytes,
      const DocumentReading& reading);
  // Checks the name (trimmed), that there are bytes and that they are at most 25 MiB, reads the
  // file and stores it under the caller's kind, or the classifier's without one.
  [[nodiscard]] std::expected<DocSummary, std::string> add_to_vault(
      std::string_view name, std::span<const std::uint8_t> bytes,
      std::optional<std::string_view> kind);
  [[nodiscard]] std::expected<DocSummary, std::string> vault_add(
      std::string_view name, std::span<const std::uint8_t> bytes);
  // Name, kind or text containing the query ("%" and "_" dropped), newest added first.
  [[nodiscard]] std::expected<std::vector<DocSummary>, std::string> vault_list(
      std::string_view query);
  [[nodiscard]] std::expected<void, std::string> vault_delete(std::int64_t id);
  // The document's name and bytes.
  [[nodiscard]] std::expected<fin_db::documents::NameAndContent, std::string> vault_export(
      std::int64_t id);
  // Reads every document without text again (the recognizer may be there now) and keeps what
  // gives text; gives how many were updated.
  [[nodiscard]] std::expected<std::uint64_t, std::string> vault_read_again();

  // --- Receipt matching (receipts.cpp) -------------------------------------------------------

  // Links each receipt without a live link to the one spending that surely paid it, offers up to
  // five candidates otherwise, and tells second copies of a linked receipt apart.
  [[nodiscard]] std::expected<ReceiptMatches, std::string> match_receipts();

  // --- Filing one document (filing.cpp) ----------------------------------------------------

  // Files one file handed over (by name and bytes): a bank download imported through the file
  // import; anything else read, classified, its statement lines imported, stored in the vault,
  // copied into the library folder and matched with its payment. Nothing when only financial
  // documents are wanted and this is none; the separate writes stay when a later step fails.
  [[nodiscard]] std::expected<std::optional<FiledDocument>, std::string> file_one_document(
      std::string_view name, std::span<const std::uint8_t> bytes, bool only_financial);
  // The one account whose name holds the last four digits, else the one whose name holds the
  // institution (any case), else "{institution or Scanned} {type word}[ {last4}]".
  [[nodiscard]] std::string statement_account_name(std::string_view institution,
                                                   const std::optional<std::string>& last4,
                                                   std::string_view type_word) const;

  // --- Filing batches, the Inbox and scans (inbox.cpp) ---------------------------------------

  // Files one file: a PDF holding several documents as parts of its own ("{stem} part {n}.pdf"),
  // blank pages read by the recognizer first. A part that fails ends the call; parts filed
  // before it stay filed.
  [[nodiscard]] std::expected<std::vector<FiledDocument>, std::string> file_documents(
      std::string_view name, std::span<const std::uint8_t> bytes);
  // "Inbox" in the library folder; none without a library folder.
  [[nodiscard]] std::optional<std::filesystem::path> inbox_folder() const;
  // Files at most 20 of the Inbox's files, by name, deleting those filed and moving the others
  // into "Couldn't file"; logged under "Inbox". None without a library folder or when the Inbox
  // can't be made; an unlistable Inbox gives the system's error text.
  [[nodiscard]] std::expected<std::optional<InboxScanResult>, std::string> file_inbox_folder(
      std::uint64_t minimum_age_seconds);
  // The regular pass: files left alone until 5 seconds after their last change.
  [[nodiscard]] std::expected<std::optional<InboxScanResult>, std::string> scan_inbox();
  // Files scanned pages as "Scan {stamp}.pdf", "Scan {stamp} 2.pdf" ...: the pictures bound into
  // one PDF first, then each PDF page.
  [[nodiscard]] std::expected<std::vector<FiledDocument>, std::string> file_scanned_pages(
      const std::vector<std::vector<std::uint8_t>>& pages, std::string_view stamp);
  // A watched folder's file: split like an added file, or, when only financial documents are
  // wanted, filed whole with nothing for a document that isn't one.
  [[nodiscard]] std::expected<std::optional<std::vector<FiledDocument>>, std::string>
  file_watched_document(std::string_view name, std::span<const std::uint8_t> bytes,
                        bool only_financial);
  // The last scanner and options used, as stored; none when missing or unreadable.
  [[nodiscard]] std::optional<std::string> scanner_choice() const;
  // Stores the text unchanged once it reads as one JSON value.
  [[nodiscard]] std::expected<void, std::string> save_scanner_choice(std::string_view text);

  // --- Watched folders (watch.cpp) ------------------------------------------------------------

  // "watched_folders", else the older single "watched_folder"; unreadable values read as none.
  [[nodiscard]] std::expected<std::vector<WatchedFolder>, std::string> watched_folders() const;
  [[nodiscard]] std::expected<std::optional<WatchedFolder>, std::string> watched_folder() const;
  // Stores the list and empties the older single-folder setting.
  [[nodiscard]] std::expected<void, std::string> save_watched_folders(
      std::span<const WatchedFolder> folders);
  // An existing folder outside the library that is not watched yet, appended.
  [[nodiscard]] std::expected<std::vector<WatchedFolder>, std::string> add_watched_folder(
      std::string_view path, WatchMode mode, bool only_financial);
  // The stored folder of exactly that path text takes the switches, the account and (when not
  // empty) the kind.
  [[nodiscard]] std::expected<std::vector<WatchedFolder>, std::string> update_watched_folder(
      const WatchedFolder& folder);
  // Drops every folder of exactly that path text; none is no error.
  [[nodiscard]] std::expected<std::vector<WatchedFolder>, std::string> remove_watched_folder(
      std::string_view path);
  [[nodiscard]] std::expected<void, std::string> stop_watching();
  // Watches the folder (added when it is not watched yet) with an account for its CSV files;
  // gives the record as it was handed to the update.
  [[nodiscard]] std::expected<WatchedFolder, std::string> watch_folder(std::string_view path,
                                                                       std::string_view account,
                                                                       std::string_view kind);
  // One folder's pass over files at least that old: at most 20 new or changed files filed or
  // imported, and recorded so none is taken twice. Never fails.
  [[nodiscard]] FolderScanResult scan_watched_folder(const WatchedFolder& folder,
                                                     std::uint64_t minimum_age_seconds);
  // The timed pass: every existing folder that isn't paused, 5-second-old files, logged under
  // the folder's name and stamped with the time and the documents filed. Never fails.
  std::vector<FolderScanResult> scan_watched_folders();
  // The pass right after watch_folder: files of any age, nothing logged or stamped.
  void import_watched_folders();

  // --- Receipt folder (receipts.cpp) ----------------------------------------------------------

  // None when missing, empty or unreadable.
  [[nodiscard]] std::expected<std::optional<ReceiptFolder>, std::string> receipt_folder() const;
  [[nodiscard]] std::expected<void, std::string> save_receipt_folder(const ReceiptFolder& folder);
  // Makes an existing folder, other than the first watched folder, the receipt folder and runs a
  // pass over it.
  [[nodiscard]] std::expected<ReceiptScanResult, std::string> watch_receipts(std::string_view path);
  // Forgets the folder; the hashes of what it stored are kept.
  [[nodiscard]] std::expected<void, std::string> stop_watching_receipts();
  // Stores at most 20 new files of the receipt folder as receipts and matches them once. None
  // without a receipt folder or when it can't be listed.
  [[nodiscard]] std::expected<std::optional<ReceiptScanResult>, std::string> scan_receipt_folder();

  // --- Company logos (logos.cpp) -------------------------------------------------------------

  // Exactly "on" under "logos.download".
  [[nodiscard]] std::expected<bool, std::string> company_logos_on() const;
  // Off also forgets every fetched logo and every attempt.
  [[nodiscard]] std::expected<void, std::string> set_company_logos(bool on);
  // Empty while off; otherwise the stored logos in key order.
  [[nodiscard]] std::expected<std::vector<LogoImage>, std::string> company_logo_images() const;
  // Chooses the brands to fetch now (at most 12) and records today as their attempt before
  // anything is fetched, so a failing site is asked again only after 30 days.
  [[nodiscard]] std::expected<std::vector<Brand>, std::string> download_company_logos(
      const std::vector<std::string>& keys);
  // Adds the found logos to the stored ones, unless logos were turned off meanwhile.
  [[nodiscard]] std::expected<void, std::string> store_company_logos(
      const std::vector<LogoImage>& found);

  // --- Library folder and text recognition (library.cpp) ------------------------------------

  // Records the default folder and makes the folder in use the user's choice stored under
  // "library_folder" when it is not blank, else the default. Never fails.
  App& with_library_folder(std::optional<std::filesystem::path> default_folder);
  [[nodiscard]] const std::optional<LibraryFolder>& library_folder() const {
    return library_folder_;
  }
  [[nodiscard]] const std::optional<LibraryFolder>& default_library_folder() const {
    return default_library_folder_;
  }
  // The folder in use as text, or none.
  [[nodiscard]] std::optional<std::string> library_folder_text() const;
  // Makes the trimmed absolute path (created, and written to once) the folder in use and stores
  // it; a blank text goes back to the default. Gives the folder now in use as text, or a message;
  // on any failure the folder in use stays as it was.
  [[nodiscard]] std::expected<std::string, std::string> set_library_folder(std::string_view path);
  // Once, and only while the default folder is in use: moves the statement files of earlier
  // versions into the library and records "library_moved".
  [[nodiscard]] std::expected<void, std::string> move_earlier_statements(
      const std::filesystem::path& earlier_folder);

  // --- Imported-file list (imported_files.cpp) ----------------------------------------------

  // The remembered content hashes, oldest first; empty when they can't be read.
  [[nodiscard]] std::vector<std::string> imported_file_hashes() const;
  [[nodiscard]] bool is_already_imported(std::span<const std::uint8_t> bytes) const;
  // Adds the bytes' hash (keeping the newest 5,000); a hash already there writes nothing.
  [[nodiscard]] std::expected<void, std::string> remember_imported_file(
      std::span<const std::uint8_t> bytes);

  // --- Statement import into the ledger (import.cpp) ------------------------------------------

  // A CSV, OFX or PDF statement into the account of that name (trimmed; made with the kind when
  // there is none), every change recorded under the author "statement" and the earlier author
  // put back. Lines already in the ledger are skipped.
  [[nodiscard]] std::expected<ImportSummary, std::string> import_statement(
      std::span<const std::uint8_t> bytes, std::string_view account, std::string_view kind);
  // The same for a PDF statement whose text was read already.
  [[nodiscard]] std::expected<ImportSummary, std::string> import_statement_text(
      std::string_view text, std::string_view account, std::string_view kind);
  // The common steps, in order: closed months (nothing is written when one is refused), the
  // account, reversed card signs (only for a CSV file, whose header layout is given),
  // categories, the store's duplicate-aware insert, bank rows, the ledger's follow-up steps and
  // the balance comparison. The inserted lines stay when a later step fails; its text is still
  // the answer.
  [[nodiscard]] std::expected<ImportSummary, std::string> add_statement_transactions(
      std::vector<fin_ingest::StatementLine> lines, std::optional<fin_ingest::CsvLayout> layout,
      std::optional<fin_ingest::ClosingBalance> balance, std::string_view account,
      std::string_view kind);

  // --- File, mapped CSV and folder imports (file_import.cpp, csv_mapping.cpp, folder.cpp) ----

  // Imports the statement, then files a copy in the library (named after the account, or after
  // the bank and account digits the model read off a generic statement's top) and remembers the
  // file's hash. The model only names the copy; it never touches the ledger.
  [[nodiscard]] std::expected<ImportSummary, std::string> import_file(
      std::string_view name, std::span<const std::uint8_t> bytes, std::string_view account,
      std::string_view kind);
  // The header, the first five rows and the guessed columns of a CSV file.
  [[nodiscard]] std::expected<CsvPreview, std::string> csv_preview(
      std::span<const std::uint8_t> bytes) const;
  // Checks the pick, rewrites the header row with the names the CSV reader knows and imports the
  // rewritten text as the file; nothing is imported when a check fails.
  [[nodiscard]] std::expected<ImportSummary, std::string> import_file_mapped(
      std::string_view name, std::span<const std::uint8_t> bytes, std::string_view account,
      std::string_view kind, const ColumnPick& pick);
  // Every statement file directly in the folder that was not imported before, first 200 by
  // byte order of name; per-file problems are listed, only an unlistable folder fails the call.
  [[nodiscard]] std::expected<FolderImportResult, std::string> import_folder(
      std::string_view path, std::string_view account, std::string_view kind);

  // --- Transaction exports (exports.cpp) -----------------------------------------------------

  // The lines from day to day (trimmed "%Y-%m-%d", both included) by day then id, a split line
  // as its parts where they need rows of their own; the side filter counts only while the
  // business side is on.
  [[nodiscard]] std::expected<ExportRows, std::string> export_rows(
      std::string_view from, std::string_view to, std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::string, std::string> transactions_csv(
      std::string_view from, std::string_view to, std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> transactions_xlsx(
      std::string_view from, std::string_view to, std::optional<std::string_view> side) const;
  // Writes the export into the folder under a name of its own (never over another file) and
  // gives its full path; nothing is written when the rows or the side cannot be read.
  [[nodiscard]] std::expected<std::string, std::string> export_transactions(
      const std::filesystem::path& folder, std::string_view from, std::string_view to,
      std::optional<std::string_view> side) const;
  [[nodiscard]] std::expected<std::string, std::string> export_transactions_xlsx(
      const std::filesystem::path& folder, std::string_view from, std::string_view to,
      std::optional<std::string_view> side) const;

  // --- Saved reports (report_files.cpp) -------------------------------------------------------
  // The page's text report ("csv", "html" or "json", as written) saved into the folder under a
  // new name of its own; its full path. Touches no stored data, so it needs no App.
  [[nodiscard]] static std::expected<std::filesystem::path, std::string> save_report(
      const std::filesystem::path& folder, std::string_view stem, std::string_view kind,
      std::string_view content);

  // --- Filing log (filing_log.cpp) ------------------------------------------------------------

  // Records one batch under one time stamp: the filed documents, then the failed files. Never
  // fails its caller.
  void log_filings(std::string_view source, std::span<const FiledDocument> filed,
                   std::span<const std::pair<std::string, std::string>> failed);
  // Records one statement file the file import imported.
  void import_file_core(std::string_view source, std::string_view original,
                        const ImportSummary& summary);
  // Appends to the stored log, keeping the newest 100; write failures are dropped.
  void append_filing_entries(std::span<const FilingEntry> entries);
  // Newest first; an absent or unreadable log is empty; a store failure as its text.
  [[nodiscard]] std::expected<std::vector<FilingEntry>, std::string> filing_log() const;
  [[nodiscard]] std::expected<void, std::string> clear_filing_log();
  // The local time stamps of the log ("%Y-%m-%d %H:%M"); tests put a fixed text in its place.
  void set_local_now(std::function<std::string()> now) { local_now_ = std::move(now); }

  void set_text_recognizer(std::shared_ptr<TextRecognizer> recognizer);
  [[nodiscard]] const std::shared_ptr<TextRecognizer>& text_recognizer() const {
    return text_recognizer_;
  }

  // --- Backup files (backup_files.cpp) -----------------------------------------------------

  // One backup started at `start`: the folder made, a free name chosen, the engine's encrypted
  // copy written under the partial name and moved into place, the folder pruned to `keep`.
  [[nodiscard]] std::expected<plover_backup::WrittenBackup, std::string> write_backup_file(
      const std::filesystem::path& folder, const plover_backup::Naming& naming,
      const fin_core::LocalDateTime& start, std::uint32_t keep);

  // --- Backup runs (backup_runs.cpp) --------------------------------------------------------
  // The caller passes the local time and the default folder (the command layer resolves
  // "Backups"); nothing here reads a clock. A failed attempt is recorded in the status and is
  // still the answer.

  // "backup.settings"; the defaults when absent or unreadable; only a store failure is an error.
  [[nodiscard]] std::expected<plover_backup::BackupSettings, std::string> backup_settings() const;
  // "backup.status"; the first read without `since` starts the schedule at `now` and stores it.
  [[nodiscard]] std::expected<plover_backup::BackupStatus, std::string> backup_status(
      const fin_core::LocalDateTime& now);
  [[nodiscard]] std::expected<void, std::string> save_backup_status(
      const plover_backup::BackupStatus& status);
  // One backup into the folder in use, named "vantry-backup-...db", pruned to the settings' keep.
  [[nodiscard]] std::expected<plover_backup::WrittenBackup, std::string> run_backup(
      const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now);
  [[nodiscard]] std::expected<plover_backup::BackupOverview, std::string> back_up_now(
      const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now);
  // None when nothing ran: not due, or the settings or the status could not be read.
  [[nodiscard]] std::optional<std::expected<plover_backup::WrittenBackup, std::string>>
  run_scheduled_backup(const std::filesystem::path& default_folder,
                       const fin_core::LocalDateTime& now);
  [[nodiscard]] std::expected<plover_backup::BackupOverview, std::string> backup_overview(
      const std::filesystem::path& default_folder, const fin_core::LocalDateTime& now);
  // Stores valid settings (nothing for invalid ones or a location that is not a folder) and
  // restarts the schedule at `now`.
  [[nodiscard]] std::expected<plover_backup::BackupOverview, std::string> set_backup_settings(
      plover_backup::BackupSettings settings, const std::filesystem::path& default_folder,
      const fin_core::LocalDateTime& now);

  // --- Linked bank items (bank_items.cpp) ---------------------------------------------------

  // The list under "bank.items"; absent is no items; a list that does not read is the reader's
  // error text.
  [[nodiscard]] std::expected<std::vector<bank::LinkedItem>, std::string> bank_items() const;
  // Replaces the stored list with `items`, compact. Refused with the reader's error text, storing
  // nothing, while the stored list does not read.
  [[nodiscard]] std::expected<void, std::string> save_bank_items(
      const std::vector<bank::LinkedItem>& items);
  // Pauses every other active item all of whose ledger accounts (at least one) are also the
  // accounts of `item_id`: a bank linked again as a new item stops the old one syncing them.
  [[nodiscard]] std::expected<void, std::string> pause_covered_items(std::string_view item_id);
  // Sets the item "paused" or "active", whatever it was; nothing else changes and resuming does
  // not sync (bank_linking.cpp).
  [[nodiscard]] std::expected<void, std::string> bank_set_paused(std::string_view item_id,
                                                                 bool paused);

  // --- Household sync pass (sync/README.md says which unit defines each) --------------------

  // One pass: this computer's changes go out as its next change files, every partner's files
  // not yet applied come in, in number order, and own files every partner has read are pruned.
  // Between files it calls `between_files` (sync::BetweenFiles), when given.
  [[nodiscard]] std::expected<SyncRunReport, std::string> sync_round(
      const SyncKeys& keys, std::uint64_t now, const std::function<bool()>& between_files = {});
  // Stamps and records the changes the outbox holds and trims it, in one transaction; the
  // setting changes first, then the rows as the sharing rules let them go.
  [[nodiscard]] std::expected<std::vector<fin_sync::Op>, std::string> collect_outgoing_ops(
      std::uint64_t now);
  // Every partner's highest applied file number (0 when none), by partner id.
  [[nodiscard]] std::expected<std::map<std::string, std::uint64_t>, std::string> read_cursors(
      const SyncKeys& keys) const;
  // Keeps how far the partner has read this computer's files, as its batch's read map says.
  [[nodiscard]] std::expected<void, std::string> note_partner_read(
      std::string_view partner, std::string_view own_id,
      const std::map<std::string, std::uint64_t>& read);
  // Own change files up to `seq` that a partner still needs but that went missing from the
  // folder (deleted from the cloud drive, say) get a snapshot in their place, so that the
  // partner catches up over them, and a problem line naming the first.
  [[nodiscard]] std::expected<void, std::string> stand_in_for_lost_files(const SyncKeys& keys,
                                                                         std::string_view own,
                                                                         std::uint64_t seq,
                                                                         SyncRunReport& report);
  // The lowest number of this computer's files that every partner still in the household has
  // reported as applied (a partner whose files were read here and whose folder is gone has
  // left); none when every partner has left.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> partners_read(
      const std::filesystem::path& folder, const SyncKeys& keys) const;
  // With more than `limit` own change files: a snapshot, then the files every partner still in
  // the household has read are removed (nothing waits for a partner that left).
  [[nodiscard]] std::expected<void, std::string> prune_own_batches(
      const std::filesystem::path& folder, const SyncKeys& keys, std::size_t limit);
  // Every kept stamp and value, and every delete stamp, as this computer's snapshot `number`.
  [[nodiscard]] std::expected<void, std::string> write_household_snapshot(
      const std::filesystem::path& folder, const SyncKeys& keys, std::uint64_t number);
  // This computer's device id, made and stored on first use.
  [[nodiscard]] std::expected<std::string, std::string> device_id();
  // Starts recording for a new household and queues the whole book for the first pass.
  [[nodiscard]] std::expected<void, std::string> begin_household_sync();
  // Starts recording again in a household this computer comes back to, keeping what it
  // exchanged there: every row and shared setting is queued, so that the first pass sends what
  // changed here since, over the values it had then; and what it wrote there under its earlier
  // device id goes out again under the stamps it had (its folder went with it, unread maybe).
  [[nodiscard]] std::expected<void, std::string> resume_household_sync(std::string_view old_device);
  // Registers the shared setting keys and switches the capture triggers on or off.
  [[nodiscard]] std::expected<void, std::string> set_sync_recording(bool on);
  // The clock stored under "sync.clock"; a fresh one when absent, unreadable or another
  // device's.
  [[nodiscard]] std::expected<fin_sync::Clock, std::string> load_sync_clock();
  [[nodiscard]] std::expected<void, std::string> save_sync_clock(const fin_sync::Clock& clock);
  // Applies one opened partner batch in stamp order, all of it or nothing: the latest stamp
  // wins per field, conflicts are recorded, rows and shared settings follow the kept values,
  // refunds and transfers are matched again and the clock is stored. The categorising rules
  // are rebuilt once it is committed, when it rewrote them (inside a caller's transaction the
  // caller does that).
  [[nodiscard]] std::expected<SyncApplyReport, std::string> apply_partner_batch(
      const std::vector<fin_sync::Op>& ops, std::uint64_t now);
  // Whether a batch changed which accounts are brokerage ones or open.
  enum class TradeAccounts : std::uint8_t { Kept, Moved };
  // Refund classification, then transfer marking, each where the lines changed since it last
  // ran lie; the first failure stops it.
  [[nodiscard]] std::expected<void, std::string> rematch_refunds_and_transfers(
      TradeAccounts trade_accounts);
  // The built-in rules, then the user's, with the saved renames.
  void rebuild_rules();
  // The match of refunds and transfers that the batches a pass took in left due (see
  // BatchSource::follow_up_later), in a transaction of its own: nothing it derives is sent, as
  // the partner derives the same. A match that fails leaves it due for the next pass, named in
  // the report's problems.
  [[nodiscard]] std::expected<void, std::string> follow_up_partner_batches(SyncRunReport& report);

  // --- Shared household (household_sync.cpp) ------------------------------------------------

  // The membership stored under "sync.household"; none when absent or unreadable.
  [[nodiscard]] std::expected<std::optional<Secrets>, std::string> load_household_secrets() const;
  [[nodiscard]] std::expected<void, std::string> save_household_secrets(const Secrets& secrets);
  // The keys a sync pass works with; none outside a household.
  [[nodiscard]] std::expected<std::optional<SyncKeys>, std::string> household_secrets() const;
  // A new household in chosen/"Vantry Household"/id, with an invite that opens with the code.
  [[nodiscard]] std::expected<HouseholdInvite, std::string> start_household(std::string_view chosen,
                                                                           fin_core::Day today);
  // A new invite, replacing the earlier one (whose code then opens nothing).
  [[nodiscard]] std::expected<HouseholdInvite, std::string> new_household_invite(
      fin_core::Day today);
  // Answers the invite found under the chosen folder; the safety phrase to compare.
  [[nodiscard]] std::expected<HouseholdJoined, std::string> join_household(std::string_view chosen,
                                                                          std::string_view code,
                                                                          fin_core::Day today);
  // The computers that answered and wait to be accepted, in device-id order.
  [[nodiscard]] std::expected<std::vector<PendingPartner>, std::string> household_pending();
  [[nodiscard]] std::expected<void, std::string> accept_household_partner(std::string_view device);
  [[nodiscard]] std::expected<HouseholdStatus, std::string> household_status();
  // Removes the only partner: a new household key, and everything shared written again under it.
  [[nodiscard]] std::expected<void, std::string> remove_household_partner(std::string_view device);
  [[nodiscard]] std::expected<void, std::string> republish_after_rekey(
      const std::filesystem::path& folder, const SyncKeys& keys, std::string_view own);
  // Takes this device out of the household: sync state reset and its own folder removed.
  [[nodiscard]] std::expected<void, std::string> leave_household();
  // One sync pass at `now` (Unix milliseconds), its outcome kept under "sync.last" for the
  // status; none outside a household. A caller that holds the App's lock may pass `let_go`,
  // which lets the lock go for a moment and takes it again: the pass calls it between its files,
  // and stops there when the household changed meanwhile. One pass at a time: another asked for
  // while one runs is refused (sync/sync.cpp, the pass's own unit).
  [[nodiscard]] std::expected<std::optional<SyncRunReport>, std::string> household_sync_now(
      std::uint64_t now, const std::function<void()>& let_go = {});
  // Whether a pass of household_sync_now is under way (let go between its files).
  [[nodiscard]] bool household_sync_running() const { return household_sync_running_; }

  // --- Erasing all data (erase.cpp) ---------------------------------------------------------

  // Only for the confirmation "DELETE" (trimmed) and while no bank is linked: leaves the
  // household, then wipes the books and every setting but "terms_accepted" in one transaction
  // and goes back to the built-in rules, the default library folder and fresh AI routing.
  [[nodiscard]] std::expected<void, std::string> erase_all_data(std::string_view confirm);

  // --- What-if questions (assistant/whatif.cpp) ----------------------------------------------

  // The question's changes over a saved scenario (`on`) or the active plan's household, with the
  // plan inputs before and after them; nothing is saved. No change is not a failure: the reply
  // then holds the guidance message and no inputs.
  [[nodiscard]] std::expected<WhatIfPrepared, std::string> whatif(
      std::string_view question, fin_core::Day today, std::optional<std::uint32_t> on) const;
  // What whatif reads of the books and the parser it asks, for asking without the App lock
  // (whatif_prepare, assistant/whatif.h); "That scenario no longer exists." as whatif gives it.
  [[nodiscard]] std::expected<WhatIfStart, std::string> whatif_start(
      std::optional<std::uint32_t> on) const;
  // Applies every change to the active plan's household, then saves it once; the first change
  // that doesn't apply ends it with nothing saved. The household as stored afterwards.
  [[nodiscard]] std::expected<Household, std::string> keep_whatif(
      const std::vector<Change>& changes);

  // --- Ask over the books (assistant/ask.cpp) ----------------------------------------------

  // A plain-English question answered from the ledger and the plan; the active model, when
  // there is one, only routes a question the word rules can't place. Stores nothing.
  [[nodiscard]] std::expected<AskAnswer, std::string> ask(std::string_view question);

  // --- The model's small jobs (assistant/chat.cpp) -----------------------------------------

  // Categories for the 25 newest uncategorised lines; none to file needs no model.
  [[nodiscard]] std::expected<std::vector<CategorySuggestion>, std::string> suggest_categories();
  // The model's explanation when it keeps to the facts' numbers, else the built-in one.
  [[nodiscard]] Explanation explain_result(const ExplainFacts& facts) const;
  // The model's suggestions for the active plan, else the built-in rules'.
  [[nodiscard]] std::expected<std::vector<AssumptionSuggestion>, std::string>
  suggest_assumptions() const;
  // A rough price range of an asset of one of the five kinds, from a short description.
  [[nodiscard]] std::expected<ValueEstimate, std::string> estimate_value(
      std::string_view kind, std::string_view description) const;

  // --- Assistant backends and cells (ai.cpp) ------------------------------------------------

  // Recomputes the active model and the what-if parser from the AI settings and the installed
  // backends, and refreshes the caches.
  void apply_ai_routing();
  void set_local_model(std::shared_ptr<TextModel> model);
  void set_cloud_runner(std::shared_ptr<CloudTaskRunner> runner);

  [[nodiscard]] const std::shared_ptr<TextModel>& active_model() const { return active_model_; }
  [[nodiscard]] const std::shared_ptr<TextModel>& local_model() const { return local_model_; }
  [[nodiscard]] const std::shared_ptr<CloudTaskRunner>& cloud_runner() const {
    return cloud_runner_;
  }
  // The phrase parser from construction.
  [[nodiscard]] const WhatIfParser* what_if_parser() const { return what_if_parser_.get(); }

  // The shared cells, created once and never replaced: engines keep their own handles.
  [[nodiscard]] const std::shared_ptr<AiNoticeCell>& ai_notice_cell() const { return ai_notice_; }
  [[nodiscard]] const std::shared_ptr<PeopleNamesCell>& people_names() const {
    return people_names_;
  }
  [[nodiscard]] const std::shared_ptr<AiActivityLog>& ai_activity_log() const {
    return ai_activity_log_;
  }

  // The log of AI calls: a new entry goes first, and the oldest beyond 200 are dropped.
  void record_ai_activity(AiActivityEntry entry);
  // Every entry, newest first.
  [[nodiscard]] std::vector<AiActivityEntry> ai_activity() const;
  void clear_ai_activity();
  // The notice about the assistant: replaced by the next one, emptied when cleared.
  void set_ai_notice(AiNotice notice);
  void clear_ai_notice();
  [[nodiscard]] std::optional<AiNotice> ai_notice() const;

  // --- AI settings and the model server on this computer (assistant/ai_settings.cpp) ---------

  // The stored choices with their defaults; the first read that fails ends the call.
  [[nodiscard]] std::expected<AiSettings, std::string> ai_settings() const;
  // The mode and the consent are checked before anything is written; then the features, the
  // minimising switch and the mode are stored, the notice emptied and the routing run again.
  [[nodiscard]] std::expected<AiSettings, std::string> set_ai_settings(
      const AiSettingsInput& input);
  [[nodiscard]] std::expected<ModelSettings, std::string> model_settings() const;
  // An empty endpoint clears the pair without checks; otherwise the address must be one on this
  // computer and the name not blank. Nothing is written when either is refused.
  [[nodiscard]] std::expected<ModelSettings, std::string> set_model(std::string_view endpoint,
                                                                    std::string_view name);
  // The setting's text, "" when absent; a store failure as its text.
  [[nodiscard]] std::expected<std::string, std::string> setting_or_empty(
      std::string_view key) const;
  [[nodiscard]] std::expected<void, std::string> set_cloud_consent(std::string_view value);

  // --- Update settings and rollout seed (updates.cpp) --------------------------------------

  // The settings reply for a build of this version; `available` is the caller's word on
  // whether the build can update.
  [[nodiscard]] std::expected<UpdateSettings, std::string> update_settings(
      std::string_view version, bool available) const;
  [[nodiscard]] std::expected<void, std::string> set_update_auto_check(bool on);
  // This install's rollout seed: 32 lower-case hex digits, made on first use and kept.
  [[nodiscard]] std::expected<std::string, std::string> update_rollout_seed();

  // --- Weekly recap and the Monday notice (recap.cpp) ----------------------------------------

  // The week that ended before this one: its spending against the week before, the bills of the
  // coming seven days, this month's overall budget, the money moves and whether it was seen.
  [[nodiscard]] std::expected<WeeklyRecap, std::string> weekly_recap();
  // Stores the text as given under "recap.seen" once it reads as a day (trimmed).
  [[nodiscard]] std::expected<void, std::string> mark_recap_seen(std::string_view week_of);
  // The spending of the week from that Monday to its Sunday.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> week_spending(
      fin_core::Day monday) const;
  // The recurring payments of the 400 days up to today.
  [[nodiscard]] std::expected<std::vector<RecurringPayee>, std::string> recent_recurring() const;
  // At most three, largest yearly value first.
  [[nodiscard]] std::expected<std::vector<RecapMove>, std::string> recap_moves();
  // "recap.notice"; absent or unreadable gives the notice off without an address.
  [[nodiscard]] std::expected<RecapNotice, std::string> recap_notice() const;
  // The address and week of a notice that is on, has an address and was not yet sent for this
  // recap week; none otherwise.
  [[nodiscard]] std::expected<std::optional<DueNotice>, std::string> due_recap_notice() const;
  // Turning on needs an address with "@", no white space, at most 200 bytes; nothing is stored
  // when refused. The confirmation survives only while on, for the same address.
  [[nodiscard]] std::expected<RecapNotice, std::string> set_recap_notice(bool on,
                                                                         std::string_view email);
  [[nodiscard]] std::expected<void, std::string> mark_recap_notice_sent(std::string_view week);
  [[nodiscard]] std::expected<void, std::string> confirm_recap_notice();

  // --- Insights (insights.cpp) ---------------------------------------------------------------

  // Notes on the month before, or on this month while the one before had no activity.
  [[nodiscard]] std::expected<std::vector<InsightNote>, std::string> insights();
  // The totals of the month starting on the day; none when it has no counted line.
  [[nodiscard]] std::expected<std::optional<fin_db::ledger::CashFlowPeriod>, std::string>
  month_totals(fin_core::Day day) const;
  // Both sides' totals by category of the grain's period holding the day, largest first.
  [[nodiscard]] std::expected<std::vector<fin_db::ledger::CategoryAmount>, std::string>
  category_totals(fin_core::Day day, std::string_view grain,
                  fin_db::ledger::Flow direction) const;

  // --- Assistant suggestions, their log and the access switch (suggestions.cpp, mcp_suggest.cpp)

  // Checks the change, describes it in one sentence and stores it pending; the cut texts are
  // what is stored. A refusal stores nothing.
  [[nodiscard]] std::expected<mcp_suggest::Proposal, std::string> add_suggestion(
      mcp_suggest::ProposedChange change, std::string_view reason,
      std::optional<std::string> batch);
  // Claims the pending proposal, applies it through the page's own operations under the author
  // "assistant" (or "ask" for an Ask batch) and stores the outcome, "approved" or "failed".
  [[nodiscard]] std::expected<mcp_suggest::Proposal, std::string> approve_suggestion(
      std::string_view id);
  [[nodiscard]] std::expected<mcp_suggest::Proposal, std::string> decline_suggestion(
      std::string_view id);
  // The stored proposals still waiting, newest first.
  [[nodiscard]] std::expected<std::vector<mcp_suggest::Proposal>, std::string>
  pending_suggestions() const;
  // "mcp_log", newest first; absent or unreadable is the empty log.
  [[nodiscard]] std::expected<std::vector<mcp_suggest::LogEntry>, std::string> assistant_log()
      const;
  // Records one tool call at the front, 50 kept; never fails the call it records.
  void log_assistant_call(std::string_view tool, bool ok);
  [[nodiscard]] std::expected<mcp_suggest::AssistantAccess, std::string> clear_assistant_log();
  // "mcp_enabled" holding exactly "on".
  [[nodiscard]] std::expected<bool, std::string> assistant_access_on() const;
  [[nodiscard]] std::expected<mcp_suggest::AssistantAccess, std::string> set_assistant_access(
      bool on);
  // The switches, the log and the 40 newest proposals whatever their status.
  [[nodiscard]] std::expected<mcp_suggest::AssistantAccess, std::string> assistants_page() const;

  // --- Ask's change requests (assistant/ask_changes.cpp) -------------------------------------

  // Declines what earlier batches left pending, then files the changes the finders the request
  // names (or all four) find as one batch, at most 20; none when nothing was filed.
  [[nodiscard]] std::expected<std::optional<AskBatch>, std::string> ask_changes(
      std::string_view question);
  // Approves the batch's pending proposals that are listed and declines the others, oldest
  // first; a failed approval is listed and the walk goes on.
  [[nodiscard]] std::expected<BatchDecision, std::string> decide_ask_batch(
      std::string_view batch, const std::vector<std::string>& approve);

  // --- Connections page (connections.cpp) -----------------------------------------------------

  // The twelve ways out, from the settings of this moment; the first read that fails is the
  // answer, and no partial page is given.
  [[nodiscard]] std::expected<Connections, std::string> connections() const;
  // The build's host names, handed over at set-up.
  void set_connection_hosts(ConnectionHosts hosts);
  // Where a subsystem installs its read for the page.
  [[nodiscard]] ConnectionSources& connection_sources();

  // --- Holdings and the investment checkup (holdings.cpp) ----------------------------------

  // "investments.holdings"; none or "" is no holdings, other text must read as the list.
  [[nodiscard]] std::expected<std::vector<fin_plan::Holding>, std::string> holdings() const;
  // Replaces the list after its check; a refused list leaves the stored one as it was.
  [[nodiscard]] std::expected<void, std::string> save_holdings(
      const std::vector<fin_plan::Holding>& holdings);
  // The holdings of a brokerage export, for the page to review; nothing is stored.
  [[nodiscard]] std::expected<std::vector<fin_plan::Holding>, std::string> parse_holdings(
      std::string_view text) const;
  // The mix and fees judged for the risk and the age of the base household's first person
  // (45 without a readable birth date), whatever plan is active.
  [[nodiscard]] std::expected<fin_plan::Checkup, std::string> investment_checkup(
      fin_plan::Risk risk) const;

  // --- Plan file (plan_file.cpp) -------------------------------------------------------------

  // The base household and the holdings as the indented plan-file text.
  [[nodiscard]] std::expected<std::string, std::string> export_plan_file() const;
  // Checks the whole file before writing anything, then replaces the base household and, when
  // the file has any, the holdings.
  [[nodiscard]] std::expected<PlanFileImport, std::string> import_plan_file(std::string_view text);

  // --- Option grants (stock_options.cpp) ----------------------------------------------------

  // "option_grants"; none or "" is no grants.
  [[nodiscard]] std::expected<std::vector<StoredGrant>, std::string> option_grants() const;
  [[nodiscard]] std::expected<void, std::string> store_option_grants(
      const std::vector<StoredGrant>& grants);
  // Each grant's vesting as of today; the minimum-tax figures over the base household when a
  // grant is an incentive option.
  [[nodiscard]] std::expected<OptionsSummary, std::string> options_summary() const;
  // Replaces the grant at the index, or appends it without one (30 at most); then the summary.
  [[nodiscard]] std::expected<OptionsSummary, std::string> save_option_grant(
      std::optional<std::uint64_t> index, const StoredGrant& grant);
  [[nodiscard]] std::expected<OptionsSummary, std::string> delete_option_grant(
      std::uint64_t index);
  // Puts each grant's yearly vesting value into the base household as one-year income streams,
  // replacing those added before; the number of streams added.
  [[nodiscard]] std::expected<std::uint64_t, std::string> add_options_to_plan();

  // --- Estimated tax payments (est_payments.cpp) ----------------------------------------------

  // The year's payments by day, then id; a list that cannot be read counts as none.
  [[nodiscard]] std::vector<fin_plan::tax::EstPayment> estimated_payments(std::int32_t year) const;
  // Records a payment (checks in order: day, cents, kind, link). Linking files the line under
  // "Estimated tax" unless it has an income-tax category already or its month is closed.
  [[nodiscard]] std::expected<fin_plan::tax::EstPayment, std::string> add_estimated_payment(
      std::int32_t year, std::string_view day, fin_core::Cents cents, std::string_view kind,
      std::optional<std::int64_t> txn_id);
  [[nodiscard]] std::expected<void, std::string> remove_estimated_payment(std::int64_t id);
  // Money-out lines of the year's payment window that look like tax payments, not linked yet.
  [[nodiscard]] std::expected<std::vector<FoundPayment>, std::string> found_estimated_payments(
      std::int32_t year) const;
  // (federal, state): the sums of the year's payments of each kind.
  [[nodiscard]] std::pair<fin_core::Cents, fin_core::Cents> estimated_payment_totals(
      std::int32_t year) const;
  // Every stored payment; none when the value is missing, unreadable or the read fails.
  [[nodiscard]] std::vector<fin_plan::tax::EstPayment> load_estimated_payments() const;
  [[nodiscard]] std::expected<void, std::string> save_estimated_payments(
      const std::vector<fin_plan::tax::EstPayment>& payments);

  // --- Schedule C (schedule_c.cpp) -------------------------------------------------------------

  // The business side of the calendar year on the form's lines; "Choose a year." when the year
  // has no January 1.
  [[nodiscard]] std::expected<ScheduleC, std::string> schedule_c(std::int32_t year) const;
  // "schedule_c_map": category to line number; missing or unreadable is empty.
  [[nodiscard]] std::map<std::string, std::string> schedule_c_map() const;
  // A line for the category, or none (missing or blank) to go back to the keyword line.
  [[nodiscard]] std::expected<void, std::string> set_schedule_c_line(
      std::string_view category, std::optional<std::string_view> line);

  // --- The books into the plan (plan_link.cpp) -------------------------------------------------

  // The twelve whole months before today's month as yearly figures, beside the saved
  // household's.
  [[nodiscard]] std::expected<PlanFromBooks, std::string> plan_from_books() const;
  // Writes the books' yearly spending (0 at least) into the saved base household.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> use_books_spending();
  // Writes the books' yearly business profit (0 at least) into the saved base household's
  // business stream, appending one when there is none.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> use_books_business();
  // The income taxes paid from the business side in the months from first to last.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> business_tax_payments(
      fin_core::Day first, fin_core::Day last, fin_db::ledger::Lines lines) const;

  // --- Withholding check (withholding.cpp) ---------------------------------------------------

  // The estimate of the year of today.
  [[nodiscard]] std::expected<WithholdingCheck, std::string> withholding_check() const;
  // The saved base household's wage rows of the year against the recorded withholding.
  [[nodiscard]] std::expected<WithholdingCheck, std::string> withholding_estimate(
      std::int32_t year) const;
  // "withholding": none stored is empty; unreadable is "saved withholding is unreadable: ...".
  [[nodiscard]] std::expected<std::vector<fin_plan::tax::Withheld>, std::string>
  saved_withholding() const;
  // Replaces the amounts of the entry of the same label and person, or appends one.
  [[nodiscard]] std::expected<void, std::string> record_withholding(std::string_view label,
                                                                    std::uint64_t person,
                                                                    fin_core::Cents federal_cents,
                                                                    fin_core::Cents state_cents);

  // --- Quarterly estimated tax (schedule_c.cpp) ------------------------------------------------

  // The tax year's profit so far projected over the year, the tax it adds and what is due next.
  [[nodiscard]] std::expected<EstimatedTaxStatus, std::string> quarterly_estimate() const;
  // "prior_year_tax": none when missing, "null" or unreadable.
  [[nodiscard]] std::optional<fin_plan::tax::PriorYearTax> prior_year_tax() const;
  // Stores the record, or "null" for none; negative amounts are refused.
  [[nodiscard]] std::expected<void, std::string> set_prior_year_tax(
      std::optional<fin_plan::tax::PriorYearTax> prior);

  // --- Statements into the plan (paystub.cpp) --------------------------------------------------

  [[nodiscard]] std::expected<Paystub, std::string> read_paystub(std::string_view text) const;
  // The stub's salary as the person's income row of the saved base household, and its yearly
  // withholding recorded; gives the row as built (empty id).
  [[nodiscard]] std::expected<StreamRow, std::string> apply_paystub(std::string_view text,
                                                                    std::uint64_t person);
  [[nodiscard]] std::expected<SsaBenefits, std::string> read_ssa_statement(
      std::string_view text) const;
  // Twelve times the claimed monthly benefit as the person's Social Security in the saved base
  // household; gives that yearly amount.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> apply_ssa_statement(
      std::string_view text, std::uint64_t person, std::string_view claim);
  // --- Savings progress and its journal (progress.cpp) ---------------------------------------

  // Freezes the plan's yearly savings path as of today, replacing any earlier baseline.
  [[nodiscard]] std::expected<void, std::string> start_progress();
  [[nodiscard]] std::expected<void, std::string> stop_progress();
  // None while no baseline is running. Stores nothing.
  [[nodiscard]] std::expected<std::optional<SavingsProgress>, std::string> progress() const;
  // One entry per date text: an entry of the same date is replaced.
  [[nodiscard]] std::expected<void, std::string> add_journal_entry(std::string_view date,
                                                                   fin_core::Cents savings_cents,
                                                                   std::string_view note);
  [[nodiscard]] std::expected<void, std::string> remove_journal_entry(std::string_view date);
  [[nodiscard]] std::expected<std::vector<JournalEntry>, std::string> load_journal() const;
  [[nodiscard]] std::expected<void, std::string> save_journal(std::vector<JournalEntry> journal);

  // --- Plan versus actual (plan_vs_actual.cpp) ------------------------------------------------

  // The savings in the books and the journal against the plan's path from the start date.
  // Built afresh on every call; stores nothing.
  [[nodiscard]] std::expected<PlanVsActual, std::string> plan_vs_actual() const;
  [[nodiscard]] std::expected<void, std::string> save_plan_vs_actual(
      const PlanVsActualSettings& settings);
  [[nodiscard]] std::expected<PlanVsActualSettings, std::string> plan_vs_actual_settings() const;

  // --- Portfolio years against the market (portfolio_years.cpp) ------------------------------

  // "portfolio_years", sorted by year (equal years keep their stored order).
  [[nodiscard]] std::expected<std::vector<PortfolioYear>, std::string> portfolio_years() const;
  [[nodiscard]] std::expected<void, std::string> store_portfolio_years(
      const std::vector<PortfolioYear>& rows);
  [[nodiscard]] std::expected<YearlyReturns, std::string> yearly_returns() const;
  [[nodiscard]] std::expected<YearlyReturns, std::string> set_portfolio_year(
      const PortfolioYear& row);
  [[nodiscard]] std::expected<YearlyReturns, std::string> remove_portfolio_year(std::int32_t year);
  // Transfers and contributions booked in the year in accounts named like investments.
  [[nodiscard]] std::expected<fin_core::Cents, std::string> suggested_added(
      std::int32_t year) const;
  // --- JSON backup of the books (backup.cpp) -----------------------------------------------

  // The whole books as one readable, indented JSON text: open accounts, every line with its
  // details, the vault's documents with their bytes, and the settings that belong to the books.
  [[nodiscard]] std::expected<std::string, std::string> backup_json();
  // Writes the backup as a new file in the folder (made with its parents), readable by the
  // user alone; never replaces a file. Gives its full path.
  [[nodiscard]] std::expected<std::string, std::string> export_backup(
      const std::filesystem::path& folder);
  // Adds what the backup holds and the books lack. The file is checked whole before anything is
  // written, and the writing is one store transaction: a failure leaves the books as they were.
  [[nodiscard]] std::expected<RestoreReport, std::string> restore_backup(std::string_view text);

  // --- Plan check, refinement and the futures' input (plan_check.cpp, refine.cpp, explain.cpp)
  // The active plan's household against the books; stores nothing.
  [[nodiscard]] std::expected<PlanCheck, std::string> plan_check() const;
  // Every value the plan uses that may be assumed, with its status; stores nothing.
  [[nodiscard]] std::expected<RefinePlan, std::string> refine_plan() const;
  // Keeps the item's current value text in "refine.kept", or "That value is no longer in the
  // plan." (nothing written).
  [[nodiscard]] std::expected<RefinePlan, std::string> keep_assumption(std::string_view key);
  // Keeps every assumed item's value; the map is written once.
  [[nodiscard]] std::expected<RefinePlan, std::string> keep_all_assumptions();
  // "refine.kept"; nothing stored or an unreadable text is the empty map.
  [[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> kept_assumptions()
      const;
  // The plan input of the day and whether it describes the example household.
  [[nodiscard]] std::expected<FuturesInput, std::string> futures_input(fin_core::Day day) const;

  // --- Survivor outlook, interview prefill, estate wishes, report and documents -------------
  // (survivor.cpp, interview.cpp, estate.cpp)

  // The active plan's household with both partners and each one dying, 300 futures per case.
  [[nodiscard]] std::expected<SurvivorOutlook, std::string> survivor_outlook() const;
  // Replaces the survivor row of the active plan's household (none removes it), then the outlook.
  [[nodiscard]] std::expected<SurvivorOutlook, std::string> save_survivor(
      std::optional<SurvivorRow> row);
  // The books' accounts in the plan's four buckets, the debts and the monthly spending.
  [[nodiscard]] std::expected<InterviewPrefill, std::string> interview_prefill() const;
  // Checked wishes become the estate row of the active plan's household.
  [[nodiscard]] std::expected<void, std::string> save_estate(const EstateRow& row);
  // What the heirs get if the estate settles in a plan year (none: the last), on the average path.
  [[nodiscard]] std::expected<EstateReport, std::string> estate_report(
      std::optional<std::int32_t> year, fin_core::Day today) const;
  // "estate_documents"; nothing stored is both lists empty.
  [[nodiscard]] std::expected<EstateDocs, std::string> estate_documents() const;
  // Trimmed, repeats dropped (the later one stays), checked, stored; replies what was stored.
  [[nodiscard]] std::expected<EstateDocs, std::string> save_estate_documents(EstateDocs docs);

  // --- Retire-when search and the household preview (retire_when.cpp, previews.cpp) ----------
  // From the first person's age on the day (30 at least) to 75, the first retirement age whose
  // plan lasts in `target` (held to 0.5..0.99) of `runs` futures, with every age tried. Works on
  // copies only: no store, no member of the App.
  [[nodiscard]] static std::expected<RetireWhen, std::string> retire_when(
      const Household& household, fin_core::Day today, double target, std::uint64_t runs);
  // A household the page holds but has not saved, checked and converted for the App's today
  // with its own picks; nothing is stored.
  [[nodiscard]] std::expected<PreparedPlan, std::string> preview_household(
      const Household& household) const;

 private:
  fin_db::DbConnection db_;
  fin_ledger::RuleList rules_;
  Clock clock_;

  std::optional<LibraryFolder> library_folder_;
  std::optional<LibraryFolder> default_library_folder_;
  std::shared_ptr<TextRecognizer> text_recognizer_;
  std::function<std::string()> local_now_;

  // Shared with a what-if that asks it without the App lock: routing replaces it, never changes it.
  std::shared_ptr<const WhatIfParser> what_if_parser_;
  std::unique_ptr<ChangeApplier> change_applier_;
  std::shared_ptr<TextModel> active_model_;
  std::shared_ptr<TextModel> local_model_;
  std::shared_ptr<CloudTaskRunner> cloud_runner_;
  std::shared_ptr<AiNoticeCell> ai_notice_;
  std::shared_ptr<PeopleNamesCell> people_names_;
  std::shared_ptr<AiActivityLog> ai_activity_log_;

  [[nodiscard]] ConnectionSetup& connection_setup();

  // The steps of apply_partner_batch inside the caller's transaction; the failure tells a
  // partner row the store refused apart from other store failures. What its writer had seen
  // decides whether a change without base conflicts.
  [[nodiscard]] std::expected<SyncApplyReport, SyncApplyFailure> apply_batch_steps(
      const std::vector<fin_sync::Op>& ops, std::uint64_t now, const BatchSource& source);
  // The partner lines that wait for room in their account's balance, weighed again at the end
  // of a pass and made where they fit now; what lands is added to the pass's report.
  [[nodiscard]] std::expected<void, std::string> make_waiting_lines(std::uint64_t now,
                                                                    SyncRunReport& report);
  // What a store kept by an earlier version needs once, at the first pass after the upgrade (and
  // the twins again after a snapshot made many lines): statement lines that stand twice, once
  // under each version's id, made one, and the partner's marks that version took masked. In a
  // transaction of its own; what it changes goes out with the pass (sync/sync_take_in.cpp).
  [[nodiscard]] std::expected<void, std::string> settle_taken_over(std::uint64_t now);
  // The partner's marks of lines this computer held whole that an earlier version took keeping
  // every text here, masked as a mark taken now masks; whether a line changed. Inside the
  // caller's transaction, with applying on (sync/sync_masked.cpp).
  [[nodiscard]] std::expected<bool, std::string> mask_marks_taken_earlier();
  std::shared_ptr<ConnectionSetup> connections_;
  bool household_sync_running_ = false;

  // The stand-in a feature that can do without the household's people lends this App while it
  // runs (read_fallback.h); none otherwise.
  friend class household::ReadFallback;
  household::ReadFallback* household_fallback_ = nullptr;
  mutable std::vector<fin_db::follow_up::Clearing>* note_clearings_ = nullptr;
};

}  // namespace fin_app
