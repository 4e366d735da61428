// The tax of one plan year against a plain schedule sum over the same incomes, both in this run.
// A ratio far above the cost of its few schedule sums means data is read or copied per call.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "fin_plan/projection/year_taxes.h"
#include "fin_plan/tax/brackets.h"
#include "support/measure.h"

namespace {

using fin_core::Cents;
using fin_plan::projection::YearContext;

// Keeps every result alive, so the calls cannot be left out.
volatile Cents sink = 0;

constexpr int kPasses = 20;

// Seconds of kPasses passes of `run` over all incomes, each also kept in `times`.
vantry_bench::Run passes(const std::vector<Cents>& incomes, std::vector<double>& times,
                         std::function<Cents(Cents)> run) {
  return [&incomes, &times, run = std::move(run)] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      for (const Cents income : incomes) sink = run(income);
    }
    times.push_back(watch.seconds());
    return times.back();
  };
}

// Nanoseconds of one call at the median of the recorded passes.
double per_call_ns(std::vector<double> times, std::size_t incomes) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2] * 1e9 / (kPasses * static_cast<double>(incomes));
}

}  // namespace

int main() {
  const int n = vantry_bench::runs(15);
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

  // The baseline's own rounding is the project's, so the nanoseconds of a call are printed
  // beside the ratio: they compare across versions, the ratio within one.
  std::vector<double> baseline_times;
  const vantry_bench::Run baseline = passes(incomes, baseline_times, [&](Cents income) {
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
    std::vector<double> project_times;
    const vantry_bench::Run project = passes(incomes, project_times, [&](Cents income) {
      return fin_plan::projection::year_taxes(*f.context, income + f.extra, 0);
    });
    baseline_times.clear();
    vantry_bench::figure(f.name, n, project, baseline);
    std::printf("  per call: project %.1f ns  baseline %.1f ns\n",
                per_call_ns(project_times, incomes.size()),
                per_call_ns(baseline_times, incomes.size()));
  }
  return 0;
}
