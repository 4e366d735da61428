// The year-by-year projection of a realistic household against a plain loop that does only the
// balance arithmetic (withdraw, grow, round) of the same balances over the same years, both per
// projected year and in this run. A second figure times the federal read and one fresh parse of
// the state text against one whole projection, so their share of a projection is visible.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "fin_plan/montecarlo/monte_carlo.h"
#include "fin_plan/montecarlo/random.h"
#include "fin_plan/plan_input.h"
#include "fin_plan/projection/projection.h"
#include "fin_plan/tax/federal_data.h"
#include "fin_plan/tax/state_data.h"
#include "support/measure.h"

namespace {

using fin_core::Cents;
using fin_plan::PlanInput;

volatile Cents sink = 0;

// The returns of one drawn run, the last repeated past its end.
class Drawn final : public fin_plan::ReturnSource {
 public:
  explicit Drawn(const std::vector<double>& returns) : returns_(returns) {}
  [[nodiscard]] double return_of(std::int32_t year) const override {
    const auto k = static_cast<std::size_t>(std::max(year, 0));
    return returns_[std::min(k, returns_.size() - 1)];
  }

 private:
  const std::vector<double>& returns_;
};
constexpr int kPasses = 20;

fin_plan::PlanPerson person(int y, unsigned m) {
  using namespace std::chrono;
  return {"p", "P", fin_core::Day{year{y}, month{m}, day{15}}, false};
}

// Two people of 56 and 58 in a taxed state: wages until 65, traditional, taxable and Roth money,
// two claims at 67 and 70, distributions from 75, a bracket conversion before the claims. The
// first person is 95 in the fortieth row.
PlanInput household() {
  PlanInput in;
  in.start_year = 2026;
  in.horizon_age = 95;
  in.people = {person(1970, 4), person(1968, 9)};
  in.filing = fin_plan::FilingStatus::married_joint;
  in.state = "CA";
  for (std::size_t p = 0; p < 2; ++p) {
    fin_plan::IncomePiece job;
    job.label = "Job";
    job.person = p;
    job.amount_cents = p == 0 ? 12'000'000 : 8'000'000;
    job.contribution_cents = 2'300'000;
    job.match_cents = 600'000;
    job.first_year = 2026;
    job.last_year = p == 0 ? 2036 : 2034;
    in.income.push_back(job);
  }
  in.claims = {{0, 3'600'000, 67}, {1, 2'400'000, 70}};
  in.traditional_shares = {0.6, 0.4};
  in.spending_cents = 9'000'000;
  in.cash_cents = 3'000'000;
  in.taxable_cents = 60'000'000;
  in.traditional_cents = 90'000'000;
  in.roth_cents = 25'000'000;
  in.medicare = true;
  in.conversion = fin_plan::ConversionPlan{fin_plan::ConversionKind::bracket, 0, 0.22, 2037, 2041};
  return in;
}

// The median of a run's results, recorded while the figure runs them.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

vantry_bench::Run recorded(std::vector<double>& into, vantry_bench::Run run) {
  return [&into, run = std::move(run)] {
    const double seconds = run();
    into.push_back(seconds);
    return seconds;
  };
}

}  // namespace

int main() {
  const int n = vantry_bench::runs(15);
  const PlanInput in = household();
  const auto rows =
      static_cast<double>(fin_plan::projection::project_at_rate(in, 0.04).years.size());
  if (rows != 40) vantry_bench::fail("the household should have 40 rows");

  // Seconds of kPasses projections, and of the plain loop over the same 40 years as often.
  std::vector<double> project_times;
  std::vector<double> baseline_times;
  const vantry_bench::Run project = recorded(project_times, [&] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      sink = fin_plan::projection::project_at_rate(in, 0.04).roth_cents;
    }
    return watch.seconds();
  });
  const vantry_bench::Run baseline = recorded(baseline_times, [&] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      Cents cash = in.cash_cents, taxable = in.taxable_cents;
      Cents traditional = in.traditional_cents, roth = in.roth_cents;
      for (int year = 0; year < 40; ++year) {
        Cents need = in.spending_cents;
        for (Cents* balance : {&cash, &taxable, &traditional, &roth}) {
          const Cents drawn = need < *balance ? need : *balance;
          *balance -= drawn;
          need -= drawn;
        }
        taxable = fin_plan::round_cents(static_cast<double>(taxable) * 1.04);
        traditional = fin_plan::round_cents(static_cast<double>(traditional) * 1.04);
        roth = fin_plan::round_cents(static_cast<double>(roth) * 1.04);
      }
      sink = cash + taxable + traditional + roth;
    }
    return watch.seconds();
  });
  vantry_bench::figure("projection year (20 x 40 years)", n, project, baseline);
  const double per_year = 1e9 / (kPasses * rows);
  std::printf("  per projected year: project %.1f ns  baseline %.1f ns  ratio %.2f\n",
              median(project_times) * per_year, median(baseline_times) * per_year,
              median(project_times) / median(baseline_times));

  const vantry_bench::Run one_projection = [&] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      sink = fin_plan::projection::project_at_rate(in, 0.04).roth_cents;
    }
    return watch.seconds();
  };
  const vantry_bench::Run federal_read = [&] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      sink = fin_plan::tax::FederalTaxYear::built_in().year;
    }
    return watch.seconds();
  };
  const vantry_bench::Run state_parse = [&] {
    const vantry_bench::Stopwatch watch;
    for (int pass = 0; pass < kPasses; ++pass) {
      const auto states =
          fin_plan::tax::state::StateTaxYear::from_json(fin_plan::tax::data::state_2026());
      if (!states) vantry_bench::fail("the built-in state text should read");
      sink = static_cast<Cents>(states->states.size());
    }
    return watch.seconds();
  };
  vantry_bench::figure("federal read vs one projection", n, federal_read, one_projection);
  vantry_bench::figure("state parse vs one projection", n, state_parse, one_projection);
  // Monte Carlo: 5,000 normal-returns runs of the same 40 years on 8 workers against the same
  // call with one worker; the figure's ratio is 8 workers / one worker, the speed-up its inverse.
  std::vector<double> eight_times;
  std::vector<double> one_times;
  const auto monte_carlo = [&](unsigned workers) {
    const vantry_bench::Stopwatch watch;
    const auto result = fin_plan::montecarlo::run_normal(in, 0.04, 0.11, 5000, 20260101, workers);
    if (result.trials.size() != 5000) vantry_bench::fail("every run should be kept");
    sink = result.p50_cents;
    return watch.seconds();
  };
  vantry_bench::figure("monte carlo (5000 runs x 40 years)", std::min(n, 5),
                       recorded(eight_times, [&] { return monte_carlo(8); }),
                       recorded(one_times, [&] { return monte_carlo(1); }));
  std::printf("  8 workers %.3f s  one worker %.3f s  speed-up %.2f (%u cores)\n",
              median(eight_times), median(one_times), median(one_times) / median(eight_times),
              std::thread::hardware_concurrency());

  // What of one worker's call is not the projections: the draws, the summary, and the part of
  // the summary that is not the yearly bands, each timed alone on this thread. With more
  // workers the draws run on the calling thread beside the projections and the bands are
  // spread over the workers, so the rest of the summary is what stays serial; its share of one
  // worker's call bounds the speed-up whatever the load (Amdahl): 1 / (s + (1 - s) / 8).
  constexpr std::uint64_t kRuns = 5000;
  const std::uint64_t years = fin_plan::montecarlo::run_years(in);
  std::vector<std::vector<double>> drawn(kRuns);
  const auto draw_all = [&] {
    fin_plan::montecarlo::Rng rng = fin_plan::montecarlo::seeded_rng(20260101);
    for (auto& run : drawn) {
      run.clear();
      run.reserve(years);
      for (std::uint64_t k = 0; k < years; ++k) {
        run.push_back(std::max(fin_plan::montecarlo::standard_normal(rng) * 0.11 + 0.04, -0.95));
      }
    }
  };
  draw_all();
  std::vector<fin_plan::montecarlo::RunOutcome> outcomes(kRuns);
  const auto project_all = [&] {
    for (std::size_t k = 0; k < kRuns; ++k) {
      const Drawn source(drawn[k]);
      const fin_plan::Projection p = fin_plan::projection::project(in, source);
      auto& out = outcomes[k];
      out.trial.returns = drawn[k];
      out.trial.balances.clear();
      out.row_years.clear();
      for (const fin_plan::ProjectionYear& row : p.years) {
        out.trial.balances.push_back(row.balance_cents);
        out.row_years.push_back(row.year);
      }
      out.trial.final_cents = p.years.back().balance_cents;
    }
  };
  std::vector<double> draw_times, project_part_times, summary_times, serial_times, whole_times;
  const vantry_bench::Run whole = recorded(whole_times, [&] { return monte_carlo(1); });
  const vantry_bench::Run parts = [&] {
    vantry_bench::Stopwatch watch;
    draw_all();
    draw_times.push_back(watch.seconds());
    watch.restart();
    project_all();
    project_part_times.push_back(watch.seconds());
    // The results are freed after the watch is read, as in the call itself.
    std::vector<fin_plan::montecarlo::RunOutcome> copy = outcomes;
    watch.restart();
    auto result = fin_plan::montecarlo::summarize(std::move(copy));
    summary_times.push_back(watch.seconds());
    sink = result.p50_cents;
    // Without balances the summary finds no yearly band and does only its serial part.
    copy = outcomes;
    for (auto& outcome : copy) outcome.trial.balances = {};
    watch.restart();
    result = fin_plan::montecarlo::summarize(std::move(copy));
    serial_times.push_back(watch.seconds());
    sink = result.p50_cents;
    return draw_times.back() + project_part_times.back() + summary_times.back();
  };
  vantry_bench::figure("monte carlo one worker vs its parts alone", std::min(n, 5), whole, parts);
  const double t1 = median(whole_times);
  const double draws = median(draw_times);
  const double projections = median(project_part_times);
  const double summary = median(summary_times);
  const double serial = median(serial_times);
  std::printf(
      "  one worker %.4f s: projections %.4f s  draws %.4f s  summary %.4f s (%.4f s not bands)\n",
      t1, projections, draws, summary, serial);
  const double share = serial / t1;
  std::printf("  serial share %.2f %% of one worker: speed-up bound at 8 workers %.2f\n",
              100.0 * share, 1.0 / (share + (1.0 - share) / 8.0));
  return 0;
}
