/*
 * Turns the recorded changes of one transaction into readable entries and takes a single change
 * back. transaction_history words each row, names its author and decides whether it can be undone,
 * relying on rows that arrive newest first. undo_history builds that same list again before
 * acting, so the flag on display and the check on undo follow one rule. undo_entry then writes the
 * earlier value under the user's name.
 */
#include "fin_app/books/history.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_db/history.h"
#include "fin_db/ledger.h"

namespace fin_app {
namespace {

using fin_db::history::TxnHistoryRow;

// "split" and "added" are never taken back: a split is undone by splitting again.
bool undoable(std::string_view field) {
  // An allow-list: a field name that isn't here, including one this code doesn't know, can't be
  // undone.
  static constexpr std::string_view fields[] = {"note",   "tags",     "side",    "owner",
                                                "hidden", "category", "merchant"};
  for (std::string_view f : fields) {
    if (f == field) return true;
  }
  return false;
}

// Null and empty text both read "nothing". The view may point into value, so value must outlive
// it.
std::string_view shown(const std::optional<std::string>& value) {
  return value && !value->empty() ? std::string_view(*value) : std::string_view("nothing");
}

std::string who_name(std::string_view author) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"you", "You"},
      {"ask", "Ask"},
      {"rule", "A rule"},
      {"bank", "Bank sync"},
      {"import", "Statement import"},
      {"statement", "Statement import"},
      {"restore", "You (restored)"},
      {"assistant", "An AI assistant"},
  };
  // The match is exact and case-sensitive; an author not in the table is shown as stored.
  for (const auto& [text, name] : names) {
    if (text == author) return std::string(name);
  }
  return std::string(author);  // a partner's changes show "partner"
}

// A signed decimal integer with nothing around it: optional "+" or "-", digits only, in range.
std::optional<std::int64_t> category_id_of(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus has to go first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  // Refuses empty text, letters and spaces, such as "12a" or " 7", before any parsing.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, id);
  // Digits alone may still be too large: 99999999999999999999 fails here as out of range.
  if (parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  return id;
}

}  // namespace

// A null value, malformed text, a failed lookup and an id without a category all give the same
// label, so a sentence can be built for whatever the row holds.
std::string App::category_label(const std::optional<std::string>& value) const {
  if (!value) return "no category";
  const auto id = category_id_of(*value);
  if (!id) return "no category";
  auto name = fin_db::history::category_name(db_, *id);
  // Two layers to check: whether the lookup succeeded, then whether it found a name.
  if (!name || !name->has_value()) return "no category";
  return std::move(**name);
}

std::string App::history_sentence(const TxnHistoryRow& row) const {
  const auto change = [&](std::string_view label) {
    return fmt::format("{}: {} \u2192 {}", label, shown(row.before), shown(row.after));
  };
  if (row.field == "added") {
    if (row.who == "bank") return "Added by bank sync";
    if (row.who == "restore") return "Restored from Recently deleted";
    return "Added from a statement";  // hand-entered lines too: their insert is an "import"
  }
  if (row.field == "category") {
    return fmt::format("Category: {} \u2192 {}", category_label(row.before),
                       category_label(row.after));
  }
  if (row.field == "note") return change("Note");
  if (row.field == "tags") return change("Tags");
  if (row.field == "side") return change("Personal or business");
  if (row.field == "owner") return change("Whose");
  if (row.field == "merchant") return change("Shown as");
  if (row.field == "split") return change("Split");
  if (row.field == "hidden") {
    // Just the exact text "1" means hidden; null or other text reads as counted again.
    return row.after == "1" ? "Hidden from spending, income and budgets" : "Counted again";
  }
  // An unknown field shows its bare name, so the row still appears in the panel.
  return row.field;
}

std::expected<std::vector<HistoryEntry>, std::string> App::transaction_history(
    std::int64_t id) const {
  APP_ASSIGN_OR_RETURN(const auto rows, fin_db::history::entries_for_txn(db_, id));
  std::vector<HistoryEntry> entries;
  entries.reserve(rows.size());
  // Fields already met on the way from newest to oldest. The views point into rows, which stays
  // unchanged for the whole loop.
  std::unordered_set<std::string_view> seen;
  for (const auto& row : rows) {
    bool can_undo = false;
    // Only the newest change of a field can be taken back, and only while the line still
    // holds what that change left.
    if (seen.insert(row.field).second && undoable(row.field)) {
      // Read just for the newest row of an undoable field; a failure here ends the whole call with
      // that error.
      APP_ASSIGN_OR_RETURN(const auto now, fin_db::history::current_value(db_, id, row.field));
      can_undo = now == row.after;
    }
    entries.push_back(
        HistoryEntry{row.id, row.at, history_sentence(row), who_name(row.who), can_undo});
  }
  return entries;
}

// The checks run in order and the first failure gives the message: the entry exists, its line
// exists, the line's month is open, and the change can be undone. Nothing is written until all
// have passed.
std::expected<void, std::string> App::undo_history(std::int64_t entry) {
  APP_ASSIGN_OR_RETURN(const auto row, fin_db::history::entry_by_id(db_, entry));
  if (!row) return std::unexpected(std::string("That change is no longer in the history."));
  APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, row->txn_id));
  APP_TRY(ensure_month_open(line.day, line.account_id));
  // Worked out afresh, since the line may have changed after the caller got its list.
  APP_ASSIGN_OR_RETURN(const auto entries, transaction_history(row->txn_id));
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const HistoryEntry& e) { return e.id == entry; });
  if (found == entries.end() || !found->can_undo) {
    return std::unexpected(
        std::string("This line has changed since, so that change can't be undone."));
  }
  return undo_entry(*row);
}

std::expected<void, std::string> App::undo_entry(const TxnHistoryRow& row) {
  // Must stay alive across undo_change, so that the new history row is authored "you"; the earlier
  // actor returns when the scope ends.
  fin_db::history::ActorScope as_you(db_, "you");
  APP_TRY(fin_db::history::undo_change(db_, row.txn_id, row.field, row.before));
  return {};
}

}  // namespace fin_app
