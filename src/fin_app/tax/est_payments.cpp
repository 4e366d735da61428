/*
 * Keeps the list of estimated tax payments in one setting and searches the ledger for lines that
 * look like further ones. Adding or removing a payment loads the whole list, changes it in memory
 * and writes it back whole. The search guesses federal or state from a line's payee first and its
 * category second, and passes over lines a stored payment already links to, so adding a found line
 * with its id takes it out of later searches.
 */
#include "fin_app/tax/est_payments.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_try.h"
#include "fin_app/guarded_save.h"
#include "fin_app/tax/schedule_c.h"
#include "fin_core/days.h"
#include "fin_core/text.h"
#include "fin_db/connection.h"
#include "fin_db/ledger.h"
#include "fin_db/settings.h"
#include "fin_json/record.h"

namespace fin_app {
namespace est_payments {
namespace {

constexpr std::string_view kPaymentsKey = "estimated_payments";

// Compared whole against a lower-cased name, so an entry added here must be lower case.
constexpr std::array<std::string_view, 10> kTaxCategories = {
    "state tax",     "income tax",    "federal tax",     "state taxes",      "income taxes",
    "estimated tax", "federal taxes", "estimated taxes", "state income tax", "federal income tax",
};

// Looked for anywhere in an upper-cased payee, so these must be upper case.
constexpr std::array<std::string_view, 8> kStatePhrases = {
    "DEPT OF REV", "DEPARTMENT OF REVENUE", "FRANCHISE TAX",          "TAX COMM",
    "STATE TAX",   "DEPT OF TAXATION",      "DEPARTMENT OF TAXATION", "COMPTROLLER",
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Matches whole words: a plain search for "IRS" would also hit "FIRST", and one for "DOR" would
// hit "VENDOR".
bool has_word(const std::vector<std::string_view>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The test handed to save_guarded_setting: whether a text reads as a payment list.
bool payments_readable(std::string_view text) {
  return fin_plan::tax::read_est_payment_list(text).has_value();
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_tax_category(std::string_view category) {
  const std::string name = fin_core::text::to_lower(fin_core::text::trim(category));
  return std::find(kTaxCategories.begin(), kTaxCategories.end(), name) != kTaxCategories.end();
}

// The view returned is of a constant, not of the argument, so it may outlive the caller's text.
std::expected<std::string_view, std::string> parse_payment_kind(std::string_view kind) {
  const std::string text = fin_core::text::to_lower(fin_core::text::trim(kind));
  if (text.empty() || text == kFederal) return kFederal;
  if (text == kState) return kState;
  return std::unexpected(fmt::format("A payment is federal or state, not {}.", text));
}

std::vector<std::string_view> payee_words_ascii(std::string_view upper) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the end so that a word reaching the end of the text is closed as well.
  // "IRS-EFTPS 12" gives IRS, EFTPS and 12; the bytes of a non-ASCII letter split a word. The
  // views hold only as long as the text passed in.
  for (std::size_t i = 0; i <= upper.size(); ++i) {
    if (i < upper.size() && is_ascii_alnum(upper[i])) continue;
    if (i > start) words.push_back(upper.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

std::optional<std::string_view> payee_payment_kind(std::string_view payee) {
  const std::string upper = fin_core::text::to_upper(payee);
  // Searched as parts of the text, not as words: splitting would break "1040-ES" into 1040 and ES.
  if (contains(upper, "USATAXPYMT") || contains(upper, "1040ES") || contains(upper, "1040-ES")) {
    return kFederal;
  }
  const auto words = payee_words_ascii(upper);
  if (has_word(words, "EFTPS") || has_word(words, "IRS")) return kFederal;
  if (contains(upper, "TREAS") && contains(upper, "TAX")) return kFederal;
  // The federal tests come first, so a payee that matches both sorts, such as "IRS STATE TAX", is
  // federal.
  for (const std::string_view phrase : kStatePhrases) {
    if (contains(upper, phrase)) return kState;
  }
  if (has_word(words, "DOR")) return kState;
  return std::nullopt;
}

std::optional<std::string_view> estimated_payment_kind(std::string_view payee,
                                                       const std::optional<std::string>& category) {
  // The payee outweighs the category: an "IRS" line filed under "state tax" is federal.
  if (auto kind = payee_payment_kind(payee)) return kind;
  if (!category || !is_tax_category(*category)) return std::nullopt;
  return contains(fin_core::text::to_lower(*category), "state") ? kState : kFederal;
}

std::vector<EstPayment> payments_of_year(std::vector<EstPayment> payments, std::int32_t year) {
  std::erase_if(payments, [year](const EstPayment& p) { return p.year != year; });
  return payments;
}

bool remove_payment_with_id(std::vector<EstPayment>& payments, std::int64_t id) {
  return std::erase_if(payments, [id](const EstPayment& p) { return p.id == id; }) > 0;
}

std::int64_t next_payment_id(const std::vector<EstPayment>& payments) {
  // Wider than the ids, so adding one to the largest 64-bit id can't overflow. Starting from 0
  // gives 1 for an empty list: ids 3 and 7 give 8.
  __int128 highest = 0;
  for (const EstPayment& p : payments) highest = std::max<__int128>(highest, p.id);
  if (highest + 1 <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(highest + 1);
  }
  // At the top of the range: the lowest positive id no payment holds. A list that held every
  // one of them could not be stored, so one is always free.
  std::set<std::int64_t> taken;
  for (const EstPayment& p : payments) {
    if (p.id > 0) taken.insert(p.id);
  }
  std::int64_t id = 1;
  // The set is in ascending order, so the first mismatch is the lowest gap: 1, 2 and the largest
  // id give 3.
  for (const std::int64_t t : taken) {
    if (t != id) break;
    ++id;
  }
  return id;
}

}  // namespace est_payments

void order_estimated_payments(std::vector<EstPayment>& payments) {
  std::stable_sort(payments.begin(), payments.end(), [](const EstPayment& a, const EstPayment& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.id < b.id;
  });
}

// --- The App's payments ---------------------------------------------------------------------

std::vector<EstPayment> App::load_estimated_payments() const {
  // A failed read, an unset setting and a text that doesn't parse all come back as an empty list;
  // callers can't tell them apart.
  auto stored = fin_db::settings::get(db_, est_payments::kPaymentsKey);
  if (!stored || !*stored) return {};
  auto list = fin_plan::tax::read_est_payment_list(**stored);
  if (!list) return {};
  return std::move(*list);
}

std::expected<void, std::string> App::save_estimated_payments(
    const std::vector<EstPayment>& payments) {
  return save_guarded_setting(db_, est_payments::kPaymentsKey,
                              fin_plan::tax::serialize_est_payment_list(payments),
                              &est_payments::payments_readable);
}

std::vector<EstPayment> App::estimated_payments(std::int32_t year) const {
  auto payments = est_payments::payments_of_year(load_estimated_payments(), year);
  order_estimated_payments(payments);
  return payments;
}

std::pair<fin_core::Cents, fin_core::Cents> App::estimated_payment_totals(std::int32_t year) const {
  fin_core::Cents federal = 0;
  fin_core::Cents state = 0;
  // Any kind other than state is summed as federal. The sums stop at the limits of the range
  // instead of wrapping.
  for (const EstPayment& p : estimated_payments(year)) {
    fin_core::Cents& sum = p.kind == est_payments::kState ? state : federal;
    sum = fin_core::money::saturating_add(sum, p.cents);
  }
  return {federal, state};
}

// The tax year is taken as given and not checked against the day, since a year's last payment may
// be made the January after.
std::expected<EstPayment, std::string> App::add_estimated_payment(
    std::int32_t year, std::string_view day, fin_core::Cents cents, std::string_view kind,
    std::optional<std::int64_t> txn_id) {
  const auto paid = fin_core::parse_day(fin_core::text::trim(day));
  if (!paid) return std::unexpected(std::string("Enter the date as YYYY-MM-DD."));
  if (cents < 1) return std::unexpected(std::string("Enter what was paid, more than zero."));
  APP_ASSIGN_OR_RETURN(const std::string_view payment_kind, est_payments::parse_payment_kind(kind));
  auto payments = load_estimated_payments();

  // The line's new category and the list are written together: a list that cannot be stored
  // leaves the line as it was.
  APP_ASSIGN_OR_RETURN(auto transaction, fin_db::Transaction::begin_joinable_write(db_));
  if (txn_id) {
    // Looks through the payments of all years, so one bank line can't be counted for two of them.
    const bool linked = std::any_of(payments.begin(), payments.end(),
                                    [&](const EstPayment& p) { return p.txn_id == txn_id; });
    if (linked) return std::unexpected(std::string("That payment is already counted."));
    APP_ASSIGN_OR_RETURN(const auto line, fin_db::ledger::txn_by_id(db_, *txn_id));
    // A line already under an income-tax category, "state taxes" say, keeps it. In a closed month
    // the line's category is left alone, yet the payment is still recorded and linked.
    if (!line.category || !est_payments::is_tax_category(*line.category)) {
      APP_ASSIGN_OR_RETURN(const bool closed, is_month_closed(line.day));
      if (!closed) {
        APP_TRY(fin_db::ledger::set_category(db_, line.id, est_payments::kEstimatedTaxCategory));
      }
    }
  }
  EstPayment payment{est_payments::next_payment_id(payments),
                     year,
                     fin_core::format_day(*paid),
                     cents,
                     std::string(payment_kind),
                     txn_id};
  payments.push_back(payment);
  APP_TRY(save_estimated_payments(payments));
  APP_TRY(transaction.commit());
  return payment;
}

// Only the list changes: a linked line keeps its category, and found_estimated_payments may offer
// it again.
std::expected<void, std::string> App::remove_estimated_payment(std::int64_t id) {
  auto payments = load_estimated_payments();
  if (!est_payments::remove_payment_with_id(payments, id)) {
    return std::unexpected(std::string("That payment isn't recorded."));
  }
  return save_estimated_payments(payments);
}

std::expected<std::vector<FoundPayment>, std::string> App::found_estimated_payments(
    std::int32_t year) const {
  // The window needs the due dates of the year before and of the year itself.
  if (!schedule_c::first_day_of_year(std::int64_t{year} - 1) ||
      !schedule_c::first_day_of_year(std::int64_t{year} + 1)) {
    return std::unexpected(std::string("Choose a year."));
  }
  std::unordered_set<std::int64_t> linked;
  // Links from every year count, so a line paying another year's tax isn't offered here.
  for (const EstPayment& p : load_estimated_payments()) {
    if (p.txn_id) linked.insert(*p.txn_id);
  }
  // The search opens the day after the previous year's last due date and closes with this year's,
  // so the windows of neighbouring years share no day. If the earlier date is 2024-01-16, the
  // window for 2024 starts on 2024-01-17.
  const fin_core::Day first =
      fin_core::Day{std::chrono::sys_days(schedule_c::estimated_tax_due_dates(year - 1)[3]) +
                    std::chrono::days{1}};
  const fin_core::Day last = schedule_c::estimated_tax_due_dates(year)[3];
  APP_ASSIGN_OR_RETURN(const auto lines, fin_db::ledger::txns_between(db_, first, last));
  std::vector<FoundPayment> found;
  for (const auto& line : lines) {
    // Only money out can be a payment; a refund, being positive, is passed over.
    if (line.cents >= 0 || linked.contains(line.id)) continue;
    // Passed over even when the payee would match, but only under this exact spelling.
    if (line.category && *line.category == "Transfer") continue;
    const auto kind = est_payments::estimated_payment_kind(line.payee, line.category);
    if (!kind) continue;
    // Money out below the least amount has no positive 64-bit magnitude; it stays at the top.
    const fin_core::Cents paid = fin_core::money::saturate(-static_cast<__int128>(line.cents));
    found.push_back(
        {line.id, fin_core::format_day(line.day), line.payee, paid, std::string(*kind)});
  }
  return found;
}

}  // namespace fin_app
