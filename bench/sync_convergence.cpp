// Household sync over the seeded two-computer simulation: 10,000 traces (VANTRY_BENCH_RUNS, or
// the first argument, lowers it for a quick run; a second argument starts at a later seed, so that
// the traces can be shared out between processes; a third, "plain", leaves out the changes of
// sharing), each two computers editing the same books
// under skewed clocks through a drive that reorders, cuts short and delivers late, with forged
// files slipped in, and sharing that changes while both use it. Prints how many converged, how
// many forgeries were refused and how often each change of sharing ran, and fails below all of
// them. The ratio figure weighs one trace's mean pass against opening and sealing again the same
// change files alone, the least a pass does with them.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fin_app/testing/sync_sim.h"
#include "support/measure.h"

namespace vantry_bench {
namespace {

namespace fs = std::filesystem;

int trace_count(int argc, char** argv) {
  if (argc > 1) {
    const int n = std::atoi(argv[1]);
    if (n > 0) return n;
  }
  return runs(10'000);
}

std::uint64_t first_seed(int argc, char** argv) {
  if (argc > 2) {
    const long long n = std::atoll(argv[2]);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  return 1;
}

int run(int traces, std::uint64_t first, bool sharing) {
  const auto root = fs::temp_directory_path() / fmt::format("vantry-sync-bench-{}", ::getpid());
  std::uint64_t converged = 0;
  std::uint64_t forged = 0;
  std::uint64_t refused = 0;
  fin_app::testing::SimOutcome events;  // the sharing events of all traces, summed
  std::uint64_t seed = first - 1;
  fin_app::testing::SimOutcome last;
  std::vector<std::string> failures;  // the first few, each naming its seeds
  const Stopwatch total;
  figure(
      "mean sync pass of a trace vs open+seal alone", traces,
      [&] {
        ++seed;
        const auto scratch = root / std::to_string(seed);
        fs::remove_all(scratch);
        last = sharing ? fin_app::testing::run_sharing_trace(seed, seed * 7919, scratch)
                       : fin_app::testing::run_sync_trace(seed, seed * 7919, scratch);
        fs::remove_all(scratch);
        if (last.failure.empty()) {
          ++converged;
        } else {
          // Every failure's first line, the first few whole.
          fmt::print(stderr, "failed: {}\n", last.failure.substr(0, last.failure.find('\n')));
          if (failures.size() < 5) failures.push_back(last.failure);
        }
        forged += last.forged;
        refused += last.refused;
        events.reshared_private += last.reshared_private;
        events.reshared_balance += last.reshared_balance;
        events.crossing_edits += last.crossing_edits;
        events.late_marks += last.late_marks;
        events.backup_restores += last.backup_restores;
        events.account_rules += last.account_rules;
        events.rules_on_both_imports += last.rules_on_both_imports;
        events.category_renames += last.category_renames;
        events.earlier_statements += last.earlier_statements;
        return last.passes == 0 ? 0.0 : last.pass_seconds / static_cast<double>(last.passes);
      },
      [&] {
        const double seconds = fin_app::testing::seal_and_open_alone(last);
        if (seconds < 0) fail("a change file of the trace did not open alone");
        return last.passes == 0 ? 0.0 : seconds / static_cast<double>(last.passes);
      });
  fs::remove_all(root);
  fmt::print("converged {}/{}\n", converged, traces);
  fmt::print("forged refused {}/{}\n", refused, forged);
  fmt::print(
      "shared again after private {}, after balance only {}, edits crossing {}, late marks {}, "
      "partner's backups restored {}, rules for an account run {}, rules on both imports {}\n",
      events.reshared_private, events.reshared_balance, events.crossing_edits, events.late_marks,
      events.backup_restores, events.account_rules, events.rules_on_both_imports);
  fmt::print("categories renamed {}\n", events.category_renames);
  fmt::print("statements imported on both, one as the earlier version {}\n",
             events.earlier_statements);
  fmt::print("counter  seconds for all traces  {:.1f}\n", total.seconds());
  for (const auto& failure : failures) fmt::print("failed: {}\n", failure);
  return converged == static_cast<std::uint64_t>(traces) && refused == forged ? 0 : 1;
}

}  // namespace
}  // namespace vantry_bench

int main(int argc, char** argv) {
  const bool plain = argc > 3 && std::string_view(argv[3]) == "plain";
  return vantry_bench::run(vantry_bench::trace_count(argc, argv),
                          vantry_bench::first_seed(argc, argv), !plain);
}
