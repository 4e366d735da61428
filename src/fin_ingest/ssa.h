#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "fin_core/money.h"

// Reading a Social Security Statement's text into the monthly benefits at 62, at full
// retirement age and at 70, and the full retirement age itself.
namespace fin_ingest::ssa {

using fin_core::Cents;

struct SsaBenefitFacts {
  std::optional<Cents> monthly_at_62_cents;
  std::optional<Cents> monthly_at_full_cents;
  std::optional<Cents> monthly_at_70_cents;
  std::optional<std::uint32_t> full_retirement_age;  // 65, 66 or 67, with the full amount only

  bool operator==(const SsaBenefitFacts&) const = default;
};

struct SsaError {
  enum class Kind { NotAStatement, NoAmounts };
  Kind kind = Kind::NotAStatement;

  // Shown to the user as is.
  [[nodiscard]] std::string_view text() const;
  bool operator==(const SsaError&) const = default;
};

// At least one of the three amounts is present in every result.
[[nodiscard]] std::expected<SsaBenefitFacts, SsaError> read_ssa_statement(std::string_view text);

// The first dollar amount ("$1,602.40", "$2,345") of line j, else of the next line, else of the
// one after it.
[[nodiscard]] std::optional<Cents> dollar_amount_near(std::span<const std::string_view> lines,
                                                      std::size_t j);

}  // namespace fin_ingest::ssa
