// The tax of one plan year against a plain schedule sum over the same incomes, both in this run.
// A ratio far above the cost of its few schedule sums means data is read or copied per call.
//
//   tax_year_bench [repetitions]
//
// One line per figure: the project's and the baseline's min/median/max nanoseconds per call and
// the ratio of the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "fin_plan/projection/year_taxes.h"
#include "fin_plan/tax/brackets.h"

namespace {

using fin_core::Cents;
using fin_plan::projection::YearContext;

struct Figures {
  double min = 0, median = 0, max = 0;
};

// Nanoseconds per call of `run` over all incomes, repeated.
Figures measure(int repetitions, const std::vector<Cents>& incomes,
                const std::function<Cents(Cents)>& run) {
  std::vector<double> samples;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 20; ++pass) {
      for (const Cents income : incomes) benchmark::DoNotOptimize(run(income));
    }
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    samples.push_back(ns / (20.0 * static_cast<double>(incomes.size())));
  }
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2], samples.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  // Read once, outside the loop, as a projection run does.
  const auto federal = fin_plan::tax::FederalTaxYear::built_in();
  const auto& states = fin_plan::tax::state::StateTaxYear::built_in();
  const fin_plan::tax::Schedule single = federal.brackets_for(fin_plan::FilingStatus::single);

  std::vector<Cents> incomes;
  for (Cents i = 0; i < 64; ++i) incomes.push_back(1000000 + i * 390625);

  YearContext none;
  none.federal = &federal;
  none.state_data = &states;
  none.state = "TX";
  none.ages = {45};
  none.birth_years = {1981};
  none.wages_by_person = {8000000};

  YearContext new_york = none;
  new_york.state = "NY";
  new_york.locality = fin_plan::locality_by_key("nyc");
  new_york.wages = 8000000;

  YearContext california;
  california.filing = fin_plan::FilingStatus::married_joint;
  california.federal = &federal;
  california.state_data = &states;
  california.state = "CA";
  california.social_security = 4000000;
  california.people_65_plus = 2;
  california.year = 2027;
  california.pension_income = 5000000;
  california.public_pension_income = 2000000;
  california.base_ordinary = 5000000;
  california.required_distributions = 1500000;
  california.ages = {68, 66};
  california.birth_years = {1959, 1961};
  california.military_pensions = {0, 0};

  const auto baseline = measure(repetitions, incomes, [&](Cents income) {
    return fin_plan::tax::brackets::schedule_tax(single, 0, income);
  });
  const struct {
    const char* name;
    const YearContext* context;
    Cents extra;  // added to the income: New York above its recapture start
  } figures[] = {
      {"year_taxes no-tax state", &none, 0},
      {"year_taxes NY recapture + nyc", &new_york, 10000000},
      {"year_taxes CA joint retiree", &california, 0},
  };
  for (const auto& f : figures) {
    const auto project = measure(repetitions, incomes, [&](Cents income) {
      return fin_plan::projection::year_taxes(*f.context, income + f.extra, 0);
    });
    std::printf(
        "%-32s project min/median/max %.0f/%.0f/%.0f ns  baseline %.0f/%.0f/%.0f ns  ratio %.1f\n",
        f.name, project.min, project.median, project.max, baseline.min, baseline.median,
        baseline.max, project.median / baseline.median);
  }
  return 0;
}
