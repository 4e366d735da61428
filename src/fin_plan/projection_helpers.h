#pragma once

// Small computations of the plan simulation: the Social Security survivor benefit, the yearly
// return paths of the stress scenarios, one row of the historical returns table, and the order
// of plan milestones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fin_core/money.h"

namespace fin_plan {

using fin_core::Cents;

namespace ss {

// The survivor benefit (same period as the input) of a deceased worker whose benefit at full
// retirement age is `benefit`: raised by delayed credits when death came after full retirement
// age but before the claim, cut for an early claim (never below 82.5%), then reduced for a
// survivor who claims before the survivor's own full retirement age (71.5% at 60).
[[nodiscard]] Cents survivor_benefit(Cents benefit, std::int32_t deceased_birth_year,
                                     std::int32_t deceased_claim_age,
                                     std::int32_t deceased_death_age,
                                     std::int32_t survivor_birth_year,
                                     std::int32_t survivor_claim_age);

}  // namespace ss

// A source of yearly real returns: the return of projected year `year`, in the numbering the
// caller uses.
class ReturnSource {
 public:
  virtual ~ReturnSource() = default;
  [[nodiscard]] virtual double return_of(std::int32_t year) const = 0;
};

// The stress scenarios. R is the plan's base real return, T the first year of retirement.
class SteadyReturns final : public ReturnSource {
 public:
  explicit SteadyReturns(double rate) : rate_(rate) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  double rate_;
};

// -30% in the first year of retirement.
class CrashReturns final : public ReturnSource {
 public:
  CrashReturns(double rate, std::int32_t retirement) : rate_(rate), retirement_(retirement) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  double rate_;
  std::int32_t retirement_;
};

// -20% then -15% in the first two years of retirement.
class TwoBadReturns final : public ReturnSource {
 public:
  TwoBadReturns(double rate, std::int32_t retirement) : rate_(rate), retirement_(retirement) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  double rate_;
  std::int32_t retirement_;
};

// No real return for the first ten years of retirement.
class LostDecadeReturns final : public ReturnSource {
 public:
  LostDecadeReturns(double rate, std::int32_t retirement) : rate_(rate), retirement_(retirement) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  double rate_;
  std::int32_t retirement_;
};

// Two points less every year.
class LowerReturns final : public ReturnSource {
 public:
  explicit LowerReturns(double rate) : rate_(rate) {}
  [[nodiscard]] double return_of(std::int32_t year) const override;

 private:
  double rate_;
};

namespace backtest {

// One year of the historical returns table ("year,sp500,tbill,tbond,inflation").
struct ReturnRow {
  std::int32_t year = 0;
  double sp500 = 0.0;
  double tbill = 0.0;
  double tbond = 0.0;
  double inflation = 0.0;
  bool operator==(const ReturnRow&) const = default;
};

// The row of one line, or none for a header, a comment or a malformed line. Fields are split on
// every comma and not trimmed; fields after the fifth are ignored.
[[nodiscard]] std::optional<ReturnRow> parse_return_row(std::string_view line);

}  // namespace backtest

struct Milestone {
  std::string key;
  std::string label;
  std::int32_t year = 0;
  std::int32_t age = 0;
  bool operator==(const Milestone&) const = default;
};

// Earlier year first; within a year, keys byte by byte (a prefix first). A strict weak order:
// equal year and key keep their order under a stable sort.
[[nodiscard]] bool milestone_less(const Milestone& a, const Milestone& b);

}  // namespace fin_plan
