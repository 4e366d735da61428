#include "fin_app/filing/import.h"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "fin_app/account_words.h"
#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/books/business.h"
#include "fin_app/books/categorize.h"
#include "fin_app/books/follow_up.h"
#include "fin_app/filing/filing.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_core/text.h"
#include "fin_db/balance_room.h"
#include "fin_db/bank.h"
#include "fin_db/history.h"
#include "fin_db/outbox.h"
#include "fin_ingest/pdf.h"
#include "fin_ingest/statement_file.h"

namespace fin_app {
namespace {

int year_of(fin_core::Day day) {
  return static_cast<int>(day.year());
}

// Whether the card signs of a file read with one signed amount column are the wrong way round
// for the account: the account's stored choice, else what the lines and the account's kind say.
std::expected<bool, fin_db::DbError> signs_reversed(
    const fin_db::DbConnection& db, const std::optional<fin_ingest::CsvLayout>& layout,
    const std::vector<fin_ingest::StatementLine>& lines, std::int64_t account_id) {
  if (!layout) return false;
  auto stored = fin_db::ledger::amounts_reversed(db, account_id);
  if (!stored) return std::unexpected(std::move(stored).error());
  if (stored->has_value()) return **stored;
  if (!layout->single_amount) return false;
  auto found = fin_db::ledger::open_account_kind(db, account_id);
  if (!found) return std::unexpected(std::move(found).error());
  const std::string kind = found->value_or(std::string());
  if (!fin_ingest::signs_look_reversed(lines)) return false;
  return kind == "credit" || (layout->card_layout && kind != "checking" && kind != "savings");
}

}  // namespace

void ImportSummary::set_balances(std::optional<std::int64_t> statement,
                                 std::optional<std::int64_t> after) {
  statement_balance_cents = statement;
  balance_after_cents = after;
  reconciled.reset();
  difference_cents.reset();
  if (!statement || !after) return;
  reconciled = *statement == *after;
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(*statement, *after, &difference)) difference_cents = difference;
}

namespace {

// The categories the rules gave each distinct payee, by direction of the amount: the rules weigh
// the payee and the direction only, and a statement repeats its payees, so each payee is put to
// them once per direction. The table is open (a slot per place, no node per payee) and grows as
// payees come: a statement of a million lines may hold hundreds of thousands of payees.
class FiledPayees {
 public:
  // The category of `payee` (a text that stays where it is while the table is used) for an
  // amount of that direction, asking `file` for it the first time.
  template <class File>
  const std::optional<std::string>& of(std::string_view payee, int direction, File&& file) {
    if (2 * (known_.size() + 1) > slots_.size()) grow();
    const std::size_t hash =
        3 * std::hash<std::string_view>{}(payee) + static_cast<std::size_t>(direction);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.known == kEmpty) {
        slot = Slot{hash, known_.size()};
        known_.push_back(Known{payee, direction, file()});
        return known_.back().category;
      }
      const Known& known = known_[slot.known];
      if (slot.hash == hash && known.direction == direction && known.payee == payee) {
        return known.category;
      }
    }
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t known = kEmpty;
  };
  struct Known {
    std::string_view payee;
    int direction = 0;
    std::optional<std::string> category;
  };

  void grow() {
    std::vector<Slot> slots(std::max<std::size_t>(64, 2 * slots_.size()));
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.known == kEmpty) continue;
      std::size_t at = slot.hash & mask;
      while (slots[at].known != kEmpty) at = (at + 1) & mask;
      slots[at] = slot;
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_;
  std::deque<Known> known_;  // a reference given out stays good as more come
};

// The rows of categorise_statement_lines; with `take_texts` the lines' payees and memos are moved
// into them rather than copied.
template <class Lines>
std::vector<fin_db::ledger::NewTxn> categorised_rows(Lines lines, bool take_texts,
                                                     std::int64_t account_id, bool investment,
                                                     const fin_ledger::RuleList& rules,
                                                     std::uint64_t& uncategorized) {
  std::vector<fin_db::ledger::NewTxn> rows;
  // Reserved: the table looks payees up in the rows' own texts, which must not move.
  rows.reserve(lines.size());
  FiledPayees filed;
  for (auto& line : lines) {
    fin_db::ledger::NewTxn& row = rows.emplace_back();
    row.account_id = account_id;
    row.day = line.date;
    row.cents = line.cents;
    if constexpr (!std::is_const_v<std::remove_reference_t<decltype(line)>>) {
      if (take_texts) {
        row.payee = std::move(line.payee);
        row.memo = std::move(line.memo);
      }
    }
    if (!take_texts) {
      row.payee = line.payee;
      row.memo = line.memo;
    }
    if (investment && has_trade_word(row.payee)) {
      row.category = "Transfer";
    } else {
      const int direction = row.cents < 0 ? 0 : row.cents == 0 ? 1 : 2;
      row.category = filed.of(row.payee, direction, [&] {
        return fin_ledger::rules::categorize(rules, row.payee, row.cents);
      });
      if (!row.category) ++uncategorized;
    }
  }
  return rows;
}

}  // namespace

std::vector<fin_db::ledger::NewTxn> categorise_statement_lines(
    std::span<const fin_ingest::StatementLine> lines, std::int64_t account_id, bool investment,
    const fin_ledger::RuleList& rules, std::uint64_t& uncategorized) {
  return categorised_rows(lines, false, account_id, investment, rules, uncategorized);
}

std::vector<fin_db::ledger::NewTxn> categorise_taking_texts(
    std::span<fin_ingest::StatementLine> lines, std::int64_t account_id, bool investment,
    const fin_ledger::RuleList& rules, std::uint64_t& uncategorized) {
  return categorised_rows(lines, true, account_id, investment, rules, uncategorized);
}

std::optional<std::string> refused_lines_text(const std::vector<fin_db::ledger::NewTxn>& rows,
                                              const std::vector<std::size_t>& refused) {
  if (refused.empty()) return std::nullopt;
  // A statement of thousands of such lines is named by its first few.
  constexpr std::size_t kNamed = 20;
  std::string text =
      fmt::format("Not added, as {} would take its account's balance past {}: ",
                  refused.size() == 1 ? "it" : "each", fin_db::ledger::balance_limit_text());
  for (std::size_t n = 0; n < refused.size() && n < kNamed; ++n) {
    const fin_db::ledger::NewTxn& row = rows[refused[n]];
    if (n > 0) text += "; ";
    fmt::format_to(std::back_inserter(text), "{} {} {}", fin_core::format_day(row.day), row.payee,
                   fin_core::money::format_cents(row.cents));
  }
  if (refused.size() > kNamed)
    fmt::format_to(std::back_inserter(text), "; and {} more", refused.size() - kNamed);
  text += ".";
  return text;
}

std::optional<AccountInfo> find_account_info(std::vector<AccountInfo> accounts, std::int64_t id) {
  const auto it = std::ranges::find(accounts, id, &AccountInfo::id);
  if (it == accounts.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<fin_db::ledger::AccountBalance> find_balance_row(
    std::vector<fin_db::ledger::AccountBalance> rows, std::int64_t id) {
  const auto it = std::ranges::find(rows, id, &fin_db::ledger::AccountBalance::id);
  if (it == rows.end()) return std::nullopt;
  return std::move(*it);
}

namespace {

// The steps around reading a statement: the author "statement" for the whole import (the
// earlier one put back on every path), the account's name, then the lines, the layout and the
// balance that `read` gives for the fallback year.
template <class Read>
std::expected<ImportSummary, std::string> import_as_statement(App& app, std::string_view account,
                                                              std::string_view kind, Read read) {
  fin_db::history::ActorScope as_statement(app.db(), "statement");
  APP_TRY(as_statement.status());
  const std::string_view name = fin_core::text::trim(account);
  if (name.empty()) return std::unexpected(std::string("Give the account a name."));
  auto contents = read.contents(year_of(app.today()));
  if (!contents) return std::unexpected(contents.error().text());
  return app.add_statement_transactions(std::move(contents->lines), contents->layout,
                                        contents->balance, name, kind);
}

struct FileReader {
  std::span<const std::uint8_t> bytes;
  auto lines(int year) const { return fin_ingest::parse_statement(bytes, year); }
  auto contents(int year) const { return fin_ingest::read_statement(bytes, year); }
};

// The text's statement has no file bytes, so no header tells its signs.
struct PdfTextReader {
  std::string_view text;
  auto lines(int year) const { return fin_ingest::pdf::statement_transactions(text, year); }
  std::expected<fin_ingest::StatementContents, fin_ingest::ImportError> contents(int year) const {
    auto read = lines(year);
    if (!read) return std::unexpected(std::move(read).error());
    return fin_ingest::StatementContents{std::move(*read), std::nullopt,
                                         fin_ingest::pdf::statement_balance(text, year)};
  }
};

template <class Read>
std::optional<std::string> latest_line_day(const Read& read, int fallback_year) {
  const auto lines = read.lines(fallback_year);
  if (!lines || lines->empty()) return std::nullopt;
  const auto latest = std::ranges::max_element(
      *lines, {}, [](const fin_ingest::StatementLine& line) { return line.date; });
  return fin_core::format_day(latest->date);
}

}  // namespace

std::optional<std::string> statement_period_end(std::span<const std::uint8_t> bytes,
                                                std::string_view text, bool as_file,
                                                int fallback_year) {
  return as_file ? latest_line_day(FileReader{bytes}, fallback_year)
                 : latest_line_day(PdfTextReader{text}, fallback_year);
}

std::expected<ImportSummary, std::string> App::import_statement(std::span<const std::uint8_t> bytes,
                                                                std::string_view account,
                                                                std::string_view kind) {
  return import_as_statement(*this, account, kind, FileReader{bytes});
}

std::expected<ImportSummary, std::string> App::import_statement_text(std::string_view text,
                                                                     std::string_view account,
                                                                     std::string_view kind) {
  return import_as_statement(*this, account, kind, PdfTextReader{text});
}

std::expected<ImportSummary, std::string> App::add_statement_transactions(
    std::vector<fin_ingest::StatementLine> lines, std::optional<fin_ingest::CsvLayout> layout,
    std::optional<fin_ingest::ClosingBalance> balance, std::string_view account,
    std::string_view kind) {
  // 1. Closed months, before anything is written. The list is read once; the first line in a
  // closed month gets that month's own refusal. A month only the partner closed holds for the
  // account the statement goes into as it holds for its lines.
  if (!lines.empty()) {
    APP_ASSIGN_OR_RETURN(const std::vector<std::string> closed, closed_months());
    if (!closed.empty()) {
      APP_ASSIGN_OR_RETURN(const auto existing,
                           db_.query_optional("SELECT id FROM account WHERE name = ?1", {account},
                                              [](const fin_db::Row& r) { return r.int64(0); }));
      const std::set<std::string, std::less<>> months(closed.begin(), closed.end());
      for (const fin_ingest::StatementLine& line : lines) {
        if (!months.contains(
                fin_core::format_month(fin_core::Month{line.date.year(), line.date.month()}))) {
          continue;
        }
        if (existing) {
          APP_TRY(ensure_month_open(line.date, *existing));
        } else {
          APP_TRY(ensure_month_open(line.date));
        }
      }
    }
  }

  // 2. The account, made when no account has exactly this name.
  APP_ASSIGN_OR_RETURN(const std::int64_t account_id,
                       fin_db::ledger::account_id_or_create(db_, account, kind));
  APP_TRY(sync_privacy::refuse_partners_balance_only(*this, account_id));

  // 3. Card signs written the wrong way round; the decision is not stored.
  APP_ASSIGN_OR_RETURN(const bool reversed, signs_reversed(db_, layout, lines, account_id));
  if (reversed) {
    for (fin_ingest::StatementLine& line : lines) {
      // The least amount has no opposite in 64 bits: it becomes the largest.
      line.cents = line.cents == std::numeric_limits<fin_core::Cents>::min()
                       ? std::numeric_limits<fin_core::Cents>::max()
                       : -line.cents;
    }
  }

  // 4. and 5. Categories; trades inside an investment account are transfers.
  APP_ASSIGN_OR_RETURN(const auto account_kind, fin_db::ledger::open_account_kind(db_, account_id));
  const bool investment = looks_like_investment_account(account_kind.value_or(""));
  ImportSummary summary;
  summary.account = std::string(account);
  APP_ASSIGN_OR_RETURN(const auto filing, FilingRules::of(*this));
  // The lines' texts go to the rows: only their days and amounts are read from here on.
  const auto rows = categorise_taking_texts(lines, account_id, investment, filing.on(account_id),
                                            summary.uncategorized);

  // 6. The store skips duplicates and inserts the rest in one transaction; lines that would take
  // the balance past what it holds are refused, and when nothing else is written the store
  // writes nothing and the refusal is the answer.
  APP_TRY(lower_smart_rules_mark());
  APP_ASSIGN_OR_RETURN(const auto written, fin_db::ledger::import_txns(db_, rows));
  summary.refused = refused_lines_text(rows, written.refused);
  if (summary.refused && written.inserted == 0) return std::unexpected(std::move(*summary.refused));
  // A refused line is in the ledger neither now nor before: the reply counts it nowhere but
  // among the lines read and those named.
  std::vector<bool> refused(rows.size(), false);
  for (const std::size_t i : written.refused) {
    refused[i] = true;
    if (!rows[i].category) --summary.uncategorized;
  }

  // 7. and 8. Bank rows, then the ledger's follow-up steps in their fixed order.
  // The steps look only at what the statement's days can reach in its account: a line typed by
  // hand that the import took over moved at most a few days onto one of them.
  // Bank rows are folded as each sync and import comes in, so only those the new lines can meet
  // are left to fold: the ones near the statement's days.
  FollowUpScope changed;
  if (!lines.empty()) {
    constexpr int kTakenOverDays = 5;
    const auto [earliest, latest_line] = std::ranges::minmax_element(
        lines, {}, [](const fin_ingest::StatementLine& line) { return line.date; });
    changed = ChangedLines{fin_core::add_days(earliest->date, -kTakenOverDays),
                           fin_core::add_days(latest_line->date, kTakenOverDays),
                           {account_id}};
    APP_TRY(fin_db::bank::reconcile(db_, account_id, changed->first, changed->last));
  } else {
    changed = ChangedLines{business::far_past_date(), business::far_past_date(), {}};
  }
  // What the transfers and the rules change elsewhere, the store notes for the later steps.
  // Each step's notes (one a line of a big statement) are taken out once, after the last step.
  NoteClearings clearings(*this);
  APP_TRY(mark_transfers(changed, RefundCheck::LeftToCaller));
  // What the rules give the new lines is, like the category the user rules gave them above,
  // what the import gave them: no edit, so that the same statement imported on the partner's
  // computer too weighs only against what either computer did to a line by hand.
  APP_ASSIGN_OR_RETURN(const std::int64_t before_rules, fin_db::outbox::newest_seq(db_));
  APP_TRY(run_smart_rules_on_new());
  APP_TRY(apply_side_rules(changed));
  APP_TRY(apply_split_rules(changed));
  APP_TRY(fin_db::outbox::take_into_whole_lines(db_, before_rules));
  APP_TRY(classify_refunds(changed));
  APP_TRY(clearings.flush());

  // 9. and 10. The account's balance now, against the statement's.
  APP_ASSIGN_OR_RETURN(const auto info, fin_db::ledger::open_account_balance(db_, account_id));

  summary.parsed = lines.size();
  summary.added = written.inserted;
  summary.skipped_duplicates = written.skipped;
  __int128 total = 0;
  std::optional<fin_core::Day> latest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!refused[i]) total += lines[i].cents;
    if (!latest || lines[i].date > *latest) latest = lines[i].date;
  }
  if (latest) summary.period_end = fin_core::format_day(*latest);
  summary.total_cents = static_cast<std::int64_t>(std::clamp<__int128>(
      total, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  summary.set_balances(balance ? std::optional<std::int64_t>(balance->cents) : std::nullopt,
                       info ? std::optional<std::int64_t>(info->balance) : std::nullopt);
  return summary;
}

}  // namespace fin_app
