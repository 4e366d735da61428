#pragma once

// Savings progress against a frozen plan path: the baseline taken when tracking starts, the
// journal of savings figures typed in by hand, and the comparison of both with the books.
// Include this only where the records are built, written or read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"
#include "fin_json/record.h"

namespace fin_app {

// Stored under "progress.baseline".
struct Baseline {
  std::string started;  // "%Y-%m-%d"
  fin_core::Cents start_savings_cents = 0;
  // The plan's end-of-year savings per projected calendar year, in plan order.
  std::vector<std::pair<std::int32_t, fin_core::Cents>> years;

  bool operator==(const Baseline&) const = default;
};

// One line of "progress.journal".
struct JournalEntry {
  std::string date;  // as the user typed it
  fin_core::Cents savings_cents = 0;
  std::string note;

  bool operator==(const JournalEntry&) const = default;
};

struct ProgressMonth {
  std::string month;
  fin_core::Cents actual_change_cents = 0;
  fin_core::Cents projected_change_cents = 0;

  bool operator==(const ProgressMonth&) const = default;
};

struct ProgressPoint {
  std::string date;
  std::string note;
  fin_core::Cents savings_cents = 0;
  fin_core::Cents projected_cents = 0;
  fin_core::Cents ahead_cents = 0;

  bool operator==(const ProgressPoint&) const = default;
};

struct SavingsProgress {
  std::string started;
  std::vector<ProgressMonth> points;
  fin_core::Cents ahead_cents = 0;
  std::vector<ProgressPoint> journal;

  bool operator==(const SavingsProgress&) const = default;
};

inline constexpr std::size_t kJournalNoteChars = 200;
inline constexpr std::string_view kBaselineKey = "progress.baseline";

// The stored baseline: none for no value or the empty text, else the record or the JSON
// reader's text.
[[nodiscard]] std::expected<std::optional<Baseline>, std::string> read_baseline(
    const std::optional<std::string>& text);
// Calendar months from the earlier day's month to the later's: 12 x years plus months.
[[nodiscard]] std::int64_t months_between(fin_core::Day earlier, fin_core::Day later);

// The baseline's savings on the day: the year's stored figure reached by day of year from the
// year before (or the start), the start before the first year, the last figure past the list.
[[nodiscard]] fin_core::Cents projected_savings(const Baseline& baseline, fin_core::Day day);
// Trimmed, then its first 200 characters (never a part of one).
[[nodiscard]] std::string journal_note(std::string_view note);
// Removes every entry of that date text, byte for byte; the others keep their order.
void remove_journal_entries_on(std::vector<JournalEntry>& journal, std::string_view date);
// Stable by the date text, byte for byte.
void order_journal_entries(std::vector<JournalEntry>& journal);

inline auto json_record(fin_json::Tag<Baseline>) {
  using namespace fin_json::fields;
  using B = Baseline;
  return fin_json::record<B>("Baseline", required("started", &B::started),
                             required("startSavingsCents", &B::start_savings_cents),
                             required("years", &B::years));
}

inline auto json_record(fin_json::Tag<JournalEntry>) {
  using namespace fin_json::fields;
  using E = JournalEntry;
  return fin_json::record<E>("JournalEntry", required("date", &E::date),
                             required("savingsCents", &E::savings_cents),
                             required("note", &E::note));
}

inline auto json_record(fin_json::Tag<ProgressMonth>) {
  using namespace fin_json::fields;
  using M = ProgressMonth;
  return fin_json::record<M>("ProgressMonth", required("month", &M::month),
                             required("actualChangeCents", &M::actual_change_cents),
                             required("projectedChangeCents", &M::projected_change_cents));
}

inline auto json_record(fin_json::Tag<ProgressPoint>) {
  using namespace fin_json::fields;
  using P = ProgressPoint;
  return fin_json::record<P>(
      "ProgressPoint", required("date", &P::date), required("note", &P::note),
      required("savingsCents", &P::savings_cents), required("projectedCents", &P::projected_cents),
      required("aheadCents", &P::ahead_cents));
}

inline auto json_record(fin_json::Tag<SavingsProgress>) {
  using namespace fin_json::fields;
  using S = SavingsProgress;
  return fin_json::record<S>(
      "SavingsProgress", required("started", &S::started), required("points", &S::points),
      required("aheadCents", &S::ahead_cents), required("journal", &S::journal));
}

}  // namespace fin_app
