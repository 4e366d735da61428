#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/days.h"
#include "fin_core/money.h"

// Reading one paystub's text into its employer, dates, gross and net pay and six deduction
// groups, refusing a text whose numbers do not hold together.
namespace fin_ingest::paystub {

using fin_core::Cents;

struct PaystubFacts {
  std::string employer;  // empty when no employer line was found
  Cents gross_cents = 0;
  Cents federal_tax_cents = 0;
  Cents state_tax_cents = 0;
  Cents social_security_cents = 0;
  Cents medicare_cents = 0;
  Cents retirement_cents = 0;
  Cents benefits_cents = 0;
  Cents net_cents = 0;
  std::optional<fin_core::Day> pay_date;
  std::optional<fin_core::Day> period_start;
  std::optional<fin_core::Day> period_end;

  bool operator==(const PaystubFacts&) const = default;
};

struct PaystubError {
  enum class Kind { GrossNotFound, NetNotFound, DoesNotAddUp };
  Kind kind = Kind::DoesNotAddUp;

  // "I couldn't find the gross pay on this paystub." and the like: shown to the user as is.
  [[nodiscard]] std::string_view text() const;
  bool operator==(const PaystubError&) const = default;
};

using Labels = std::span<const std::string_view>;

[[nodiscard]] std::expected<PaystubFacts, PaystubError> read_paystub(std::string_view text);

// --- Steps of the reader; lines are compared in ASCII lower case ----------------------------

// The amounts of a line's words, "$", "(", ")", "," and "-" trimmed from both ends.
[[nodiscard]] std::vector<Cents> line_amounts(std::string_view line);
// The first amount of the first line holding a label that has any amount at all.
[[nodiscard]] std::optional<Cents> labelled_amount(Labels labels,
                                                   std::span<const std::string_view> lines);
// The first piece after the line's first label that reads as a date.
[[nodiscard]] std::optional<fin_core::Day> labelled_date(Labels labels,
                                                         std::span<const std::string_view> lines);
// The sum of the first amounts of the lines holding any label of the group, each line once.
// None when the sum does not fit in the cents type.
[[nodiscard]] std::optional<Cents> group_total(Labels labels,
                                               std::span<const std::string_view> lines);

}  // namespace fin_ingest::paystub
