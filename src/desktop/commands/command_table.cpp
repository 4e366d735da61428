/*
 * Holds the names of all 327 commands with their kinds in one table, and finds a name's place in
 * it. The four lists are merged and sorted by length, then by bytes, so names of one length lie
 * together; starts records where each length begins, and command_index scans only that stretch.
 * The index it returns is a position in the span that command_table hands out. Everything is
 * worked out at compile time, where assertions stop the build on a wrong count, a malformed name
 * or a repeated one. Nothing is written at run time, so lookups need no lock.
 */
#include "desktop/commands/command_table.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantry_desktop_lib {
namespace {

// The four groups as the page knows them. Each name is listed once, in byte order.
constexpr std::array<std::string_view, 131> first_half_names = {"aca_estimate",
                                                                "add_category",
                                                                "add_debt",
                                                                "add_holding",
                                                                "add_journal_entry",
                                                                "add_manual_account",
                                                                "add_options_to_plan",
                                                                "apply_budget_fill",
                                                                "apply_paystub",
                                                                "apply_smart_rule",
                                                                "apply_ssa_statement",
                                                                "assumptions",
                                                                "budget_fill",
                                                                "budget_grid",
                                                                "budget_groups",
                                                                "cancel_marks",
                                                                "care_cost",
                                                                "category_list",
                                                                "close_month",
                                                                "csv_preview",
                                                                "daf_bunching",
                                                                "dashboard_layout",
                                                                "debt_plan",
                                                                "decide_ask_batch",
                                                                "delete_option_grant",
                                                                "delete_smart_rule",
                                                                "delete_transactions",
                                                                "delete_view",
                                                                "dismiss_lookalike",
                                                                "espp_purchase",
                                                                "estate_report",
                                                                "estimate_tax",
                                                                "family_timeline",
                                                                "harvest_plan",
                                                                "holdings",
                                                                "household",
                                                                "household_is_saved",
                                                                "insights",
                                                                "interview_prefill",
                                                                "investment_checkup",
                                                                "keep_all_assumptions",
                                                                "keep_assumption",
                                                                "library_folder",
                                                                "mark_recap_seen",
                                                                "merchant_lookalikes",
                                                                "merge_category",
                                                                "merge_merchants",
                                                                "model_settings",
                                                                "month_close_check",
                                                                "mortgage_offset",
                                                                "move_smart_rule",
                                                                "needs_wants",
                                                                "net_worth_history",
                                                                "net_worth_series",
                                                                "option_grants",
                                                                "options_summary",
                                                                "os_notify",
                                                                "parse_holdings",
                                                                "plan_check",
                                                                "plan_vs_actual",
                                                                "preview_smart_rule",
                                                                "progress",
                                                                "read_paystub",
                                                                "read_ssa_statement",
                                                                "receipt_folder",
                                                                "recently_deleted",
                                                                "recurring",
                                                                "refine_plan",
                                                                "remove_goal",
                                                                "remove_journal_entry",
                                                                "remove_portfolio_year",
                                                                "rename_category",
                                                                "rent_vs_buy",
                                                                "reopen_month",
                                                                "restore_transaction",
                                                                "rsu_vest",
                                                                "save_dashboard_layout",
                                                                "save_estate",
                                                                "save_glide_path",
                                                                "save_holdings",
                                                                "save_household",
                                                                "save_option_grant",
                                                                "save_pdf_report",
                                                                "save_plan_vs_actual",
                                                                "save_smart_rule",
                                                                "save_survivor",
                                                                "save_tax_law",
                                                                "save_view",
                                                                "save_watch_lists",
                                                                "saved_views",
                                                                "set_account_group",
                                                                "set_amounts_reversed",
                                                                "set_budget",
                                                                "set_budget_kind",
                                                                "set_budget_months",
                                                                "set_budget_rollover",
                                                                "set_cancel_mark",
                                                                "set_category",
                                                                "set_category_group",
                                                                "set_category_hidden",
                                                                "set_category_need",
                                                                "set_debt_terms",
                                                                "set_goal",
                                                                "set_hidden",
                                                                "set_library_folder",
                                                                "set_merchant_name",
                                                                "set_note_tags",
                                                                "set_opening_balance",
                                                                "set_pick",
                                                                "set_planned_income",
                                                                "set_portfolio_year",
                                                                "set_splits",
                                                                "setup_progress",
                                                                "smart_rules",
                                                                "spending_pace",
                                                                "start_progress",
                                                                "stop_progress",
                                                                "stop_watching_receipts",
                                                                "student_loan_candidates",
                                                                "student_loans_view",
                                                                "suggest_allocation",
                                                                "suggested_added",
                                                                "survivor_outlook",
                                                                "tax_by_rate",
                                                                "transaction_history",
                                                                "undo_category",
                                                                "undo_history",
                                                                "watch_lists",
                                                                "weekly_recap",
                                                                "withholding_check",
                                                                "yearly_returns"};

// In byte order the underscore comes before the letters, so undo_make_plan stands before
// undoable_plan. The order only helps the reader, since build_table sorts all the names again. The
// place where a command is registered does not decide its list: budget_status stands here, while
// set_budget and budget_fill, registered beside it, stand in first_half_names.
constexpr std::array<std::string_view, 129> second_half_names = {"accept_terms",
                                                                 "accounts",
                                                                 "add_estimated_payment",
                                                                 "add_transaction",
                                                                 "ai_activity",
                                                                 "ai_notice",
                                                                 "ai_settings",
                                                                 "all_transactions",
                                                                 "assistants_page",
                                                                 "backup_overview",
                                                                 "balance_sheet",
                                                                 "bank_items",
                                                                 "bank_set_paused",
                                                                 "budget_status",
                                                                 "business_enabled",
                                                                 "cancel_model_download",
                                                                 "cash_flow",
                                                                 "categories",
                                                                 "category_choices",
                                                                 "clear_ai_activity",
                                                                 "clear_assistant_log",
                                                                 "clear_filing_log",
                                                                 "client_log",
                                                                 "company_logo_images",
                                                                 "company_logos_on",
                                                                 "connections",
                                                                 "decide_suggestion",
                                                                 "delete_scenario",
                                                                 "downloads_folder",
                                                                 "duplicate_scenario",
                                                                 "erase_all_data",
                                                                 "estate_documents",
                                                                 "estimated_payments",
                                                                 "export_plan_file",
                                                                 "export_transactions",
                                                                 "export_transactions_xlsx",
                                                                 "feedback_available",
                                                                 "filing_log",
                                                                 "forecast",
                                                                 "found_estimated_payments",
                                                                 "household_conflicts",
                                                                 "household_pending",
                                                                 "household_status",
                                                                 "import_past_balances",
                                                                 "import_plan_file",
                                                                 "inbox_folder",
                                                                 "item_plans",
                                                                 "item_states",
                                                                 "keep_whatif",
                                                                 "leave_household",
                                                                 "link_bill",
                                                                 "link_receipt",
                                                                 "list_scenarios",
                                                                 "log_folder",
                                                                 "log_tail",
                                                                 "make_plan",
                                                                 "match_bills",
                                                                 "match_receipts",
                                                                 "mine_yours_ours",
                                                                 "model_progress",
                                                                 "model_status",
                                                                 "move_scenario",
                                                                 "new_household_invite",
                                                                 "new_plan",
                                                                 "open_backup_folder",
                                                                 "open_scanner_app",
                                                                 "open_vantry_folder",
                                                                 "owner_choices",
                                                                 "past_balances",
                                                                 "pending_suggestions",
                                                                 "pending_update",
                                                                 "plan_from_books",
                                                                 "prior_year_tax",
                                                                 "quarterly_estimate",
                                                                 "recap_notice",
                                                                 "remove_estimated_payment",
                                                                 "remove_household_partner",
                                                                 "remove_model",
                                                                 "remove_past_balance",
                                                                 "remove_watched_folder",
                                                                 "rename_biller",
                                                                 "rename_scenario",
                                                                 "save_estate_documents",
                                                                 "save_report",
                                                                 "save_scenario",
                                                                 "scanner_choice",
                                                                 "schedule_c",
                                                                 "schedule_c_lines",
                                                                 "set_account_owner",
                                                                 "set_account_side",
                                                                 "set_account_visibility",
                                                                 "set_active_plan",
                                                                 "set_ai_settings",
                                                                 "set_backup_settings",
                                                                 "set_business_enabled",
                                                                 "set_company_logos",
                                                                 "set_item_plans",
                                                                 "set_model",
                                                                 "set_owner_budget",
                                                                 "set_prior_year_tax",
                                                                 "set_schedule_c_line",
                                                                 "set_split_owners",
                                                                 "set_txn_owner",
                                                                 "set_txn_private",
                                                                 "set_txn_side",
                                                                 "set_update_auto_check",
                                                                 "settle_household_conflict",
                                                                 "side_suggestions",
                                                                 "start_household",
                                                                 "start_model_download",
                                                                 "stop_watching",
                                                                 "terms_acceptance",
                                                                 "transactions",
                                                                 "undo_make_plan",
                                                                 "undoable_plan",
                                                                 "unlink_bill",
                                                                 "unlink_receipt",
                                                                 "update_settings",
                                                                 "update_watched_folder",
                                                                 "use_books_business",
                                                                 "use_books_spending",
                                                                 "use_in_base",
                                                                 "vault_delete",
                                                                 "vault_export",
                                                                 "vault_list",
                                                                 "viewed_plan",
                                                                 "watch_folder",
                                                                 "watched_folder",
                                                                 "watched_folders"};

// The list a name stands in is the one thing that gives it its kind. Moving a name such as tax_law
// to another list means changing the declared sizes of both arrays and the sizes asserted below.
// The total stays at 327 and the name keeps its index, because the kind plays no part in the sort.
constexpr std::array<std::string_view, 59> async_names = {"add_watched_folder",
                                                          "ai_cloud_status",
                                                          "ask",
                                                          "ask_changes",
                                                          "back_up_now",
                                                          "backtest",
                                                          "backtest_compare",
                                                          "bank_connect",
                                                          "bank_finish_link",
                                                          "bank_relink",
                                                          "bank_sync_all",
                                                          "bank_unlink",
                                                          "bootstrap",
                                                          "check_for_update",
                                                          "choose_backup_folder",
                                                          "choose_household_folder",
                                                          "choose_watch_folder",
                                                          "compare_scenarios",
                                                          "download_company_logos",
                                                          "estimate_value",
                                                          "explain_result",
                                                          "export_backup",
                                                          "export_household_workbook",
                                                          "file_document",
                                                          "file_scan",
                                                          "glide_path",
                                                          "household_sync_now",
                                                          "import_file",
                                                          "import_file_mapped",
                                                          "import_folder",
                                                          "import_statement",
                                                          "install_update",
                                                          "list_scanners",
                                                          "plan_cards",
                                                          "plan_summary",
                                                          "preview_household",
                                                          "quick_plan",
                                                          "restore_backup",
                                                          "retire_when",
                                                          "roth_explore",
                                                          "run_plan",
                                                          "safe_spend",
                                                          "scan_inbox",
                                                          "scan_watched_folders",
                                                          "scan_with_scanner",
                                                          "send_feedback",
                                                          "set_recap_notice",
                                                          "simulated_future",
                                                          "simulated_futures",
                                                          "ss_explore",
                                                          "stress_test",
                                                          "suggest_assumptions",
                                                          "suggest_categories",
                                                          "tax_law",
                                                          "tax_plan_search",
                                                          "vault_add",
                                                          "vault_read_again",
                                                          "watch_receipts",
                                                          "whatif"};

// sepp stands here although the other nine calculators registered with it stand in
// first_half_names. After the sort these eight are not neighbours: sepp and goals come near the
// front at indexes 1 and 2, while set_assistant_suggestions, with 25 bytes, falls in the last
// group.
constexpr std::array<std::string_view, 8> inline_names = {"accept_household_partner",
                                                          "add_to_claude_desktop",
                                                          "app_info",
                                                          "goals",
                                                          "join_household",
                                                          "sepp",
                                                          "set_assistant_access",
                                                          "set_assistant_suggestions"};

// 131 + 129 + 59 + 8 = 327. The sum is taken from the arrays, so it follows a change in any
// declared size.
constexpr std::size_t group_total =
    first_half_names.size() + second_half_names.size() + async_names.size() + inline_names.size();
// These are the declared sizes, not a count of the literals. A list with too many literals does
// not compile. One with too few is filled up with empty names, which pass here and are refused
// later by table_is_sound. Adding a command therefore means changing the list, its declared size,
// this line and command_count together.
static_assert(first_half_names.size() == 131 && second_half_names.size() == 129 &&
              async_names.size() == 59 && inline_names.size() == 8);
// The table has exactly command_count places. With more names than that, build_table would write
// past the end, which the compiler refuses in a constant expression; with fewer, entries without a
// name would be left over.
static_assert(group_total == command_count);

// Tells whether one name has a permitted length and only lower-case letters and underscores.
// schedule_c passes; a name with a digit, a capital, a hyphen or a space would stop the build. It
// is applied to the table's own names, not to the names a caller looks up.
constexpr bool well_formed(std::string_view name) {
  // Both bounds are themselves allowed: ask has 3 bytes and settle_household_conflict has 25. The
  // upper one matters beyond style, because starts has places only for lengths up to it.
  if (name.size() < shortest_command_name || name.size() > longest_command_name) return false;
  // all_of is true for an empty range, so it is the length test above that refuses an empty name.
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The order on which the lookup rests. Plain byte order would scatter names of one length over the
// table, and starts could not describe them as one stretch.
constexpr bool by_length_then_bytes(const CommandEntry& a, const CommandEntry& b) {
  // A shorter name comes first whatever its letters: sepp, with 4 bytes, stands before goals, with
  // 5, although g comes before s.
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // Reached only for equal lengths. care_cost and cash_flow both have 9 bytes and first differ at
  // the third, where r comes before s. Two equal names give false both ways round, as a sort's
  // comparison must.
  return a.name < b.name;
}

// Copies the four lists one after another into a single array, giving each entry the kind of its
// list, and then sorts the whole.
constexpr std::array<CommandEntry, command_count> build_table() {
  // The braces give each entry a defined value from the start. An entry that was never overwritten
  // would keep an empty name and fail well_formed.
  std::array<CommandEntry, command_count> table{};
  // One position shared by all four calls of add, which capture it by reference. The lists begin
  // at 0, 131, 260 and 319, and it ends at 327.
  std::size_t at = 0;
  // The parameter is generic because the size is part of a std::array's type, so the four lists
  // have four different types.
  auto add = [&](const auto& names, CommandKind kind) {
    for (std::string_view name : names) table[at++] = CommandEntry{name, kind};
  };
  // The order of these four calls does not show in the result, because the sort follows. What
  // matters is that each list is paired with its own kind: a wrong pairing would still compile and
  // pass the assertions.
  add(first_half_names, CommandKind::sync_first_half);
  add(second_half_names, CommandKind::sync_second_half);
  add(async_names, CommandKind::async);
  add(inline_names, CommandKind::inline_handler);
  // Whole entries are moved, so a name keeps its kind. This sort does not keep the order of equal
  // entries, which makes no difference as long as names are unique. Without it, both the duplicate
  // check and the lookup by length would give wrong answers.
  std::ranges::sort(table, by_length_then_bytes);
  return table;
}

// Being constexpr, the array is merged and sorted by the compiler and is only read at run time. It
// begins with ask, sepp, goals, whatif and tax_law, the single names of 3 to 7 bytes; the names of
// 8 bytes follow from index 5, with accounts first.
constexpr std::array<CommandEntry, command_count> table = build_table();

// Checks the sorted table in one pass. Equal names have the same length and bytes, so the sort
// puts them side by side, and comparing neighbours takes 326 comparisons where testing all pairs
// would take 53,301.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!well_formed(table[i].name)) return false;
    // The test for i > 0 comes first because i - 1 would wrap round to the largest std::size_t at
    // the first entry. Only the names are compared, so a name that stands in two lists is caught
    // even though its two entries differ in kind.
    if (i > 0 && table[i - 1].name == table[i].name) return false;
  }
  return true;
}
// With a name listed twice, command_index would only ever return the first of the two entries, and
// which kind that one had would depend on the sort. Refusing duplicates here means the lookup can
// stop at its first match.
static_assert(table_is_sound(), "command names must be unique, 3 to 25 of [a-z_]");

// starts[n] is the first entry whose name has n bytes; the group of length n ends at
// starts[n + 1].
constexpr std::array<std::size_t, longest_command_name + 2> build_starts() {
  // Two places more than the longest length: one because lengths are counted from 0, and one so
  // that the longest group has an end as well. With 25 as the longest, the indexes run from 0 to
  // 26, and starts[26] is 327, the end of the table.
  std::array<std::size_t, longest_command_name + 2> starts{};
  for (std::size_t length = 0; length < starts.size(); ++length) {
    // The search begins again at the front for each length. That is at most 27 * 327 = 8,829
    // steps, spent by the compiler and not at run time.
    std::size_t first = 0;
    while (first < table.size() && table[first].name.size() < length) ++first;
    // starts[0] to starts[3] are 0, then starts[4] is 1, starts[5] is 2, starts[6] is 3, starts[7]
    // is 4 and starts[8] is 5. A length that no name has gets the same value as the next length,
    // so its group is empty and a scan of it does nothing.
    starts[length] = first;
  }
  return starts;
}

// Must come after table, which build_starts reads as a constant. It is derived from the table
// alone, so a new name in one of the lists needs no change here.
constexpr std::array<std::size_t, longest_command_name + 2> starts = build_starts();

}  // namespace

// Gives a read-only view of the one static array, not a copy, so the span stays valid for the
// whole run. The extent is part of the type: a caller can size its own array by command_count and
// use the same index in both.
std::span<const CommandEntry, command_count> command_table() {
  return table;
}

// Finds a name's position in the table, or nothing if it is no command. For goals, starts[5] is 2
// and starts[6] is 3, so one comparison is made and 2 is returned. Positions shift when names are
// added: a new name of 5 bytes would move every longer name up by one. An index therefore holds
// only for the build that gave it and must not be stored or written into code as a number.
std::optional<std::size_t> command_index(std::string_view name) {
  // This must come before starts is read, since a name of 40 bytes would index past its end. A
  // name of the longest permitted length still passes and reads the last two places of starts. An
  // empty name is turned away here too.
  if (name.size() < shortest_command_name || name.size() > longest_command_name) {
    return std::nullopt;
  }
  // Names of one length are few (at most a few dozen): a scan of whole-name comparisons.
  for (std::size_t i = starts[name.size()]; i < starts[name.size() + 1]; ++i) {
    // The match is exact, capitals included. Ask has 3 bytes and so is compared with ask alone,
    // differs in its first letter and is not found. The string comparison covers the whole name,
    // so a name that merely begins like a command does not match.
    if (table[i].name == name) return i;
  }
  // Reached by a name of a permitted length that is not in the table: care_cast is compared with
  // the names of 9 bytes and with no others. The empty optional keeps this case apart from index
  // 0, which is a real result, namely ask, so callers must test whether there is a value and not
  // whether the index is zero.
  return std::nullopt;
}

}  // namespace vantry_desktop_lib
