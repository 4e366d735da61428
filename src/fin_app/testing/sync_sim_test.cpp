#include "fin_app/testing/sync_sim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

namespace fin_app::testing {
namespace {

namespace fs = std::filesystem;

fs::path scratch_for(std::uint64_t seed, std::uint64_t drive) {
  auto path =
      fs::temp_directory_path() / fmt::format("vantry-sync-sim-{}-{}-{}", ::getpid(), seed, drive);
  fs::remove_all(path);
  return path;
}

using Trace = SimOutcome (*)(std::uint64_t, std::uint64_t, const fs::path&);

// One trace in a scratch folder of its own, removed afterwards.
SimOutcome run_in_scratch(Trace trace, std::uint64_t seed, std::uint64_t drive) {
  const auto scratch = scratch_for(seed, drive);
  auto outcome = trace(seed, drive, scratch);
  fs::remove_all(scratch);
  return outcome;
}

// The traces of the seeds `first` to `last`, each under the drive seed `seed * drive_factor`, up
// to the first that fails: each converges, and every forged file slipped in was refused.
void expect_traces_converge(Trace trace, std::uint64_t first, std::uint64_t last,
                            std::uint64_t drive_factor) {
  std::uint64_t forged = 0;
  std::uint64_t refused = 0;
  for (auto seed = first; seed <= last; ++seed) {
    const auto outcome = run_in_scratch(trace, seed, seed * drive_factor);
    EXPECT_EQ(outcome.failure, "");
    forged += outcome.forged;
    refused += outcome.refused;
    if (!outcome.failure.empty()) break;
  }
  EXPECT_GT(forged, 0u);
  EXPECT_EQ(refused, forged);
}

// 200 fixed seeds in ten blocks, so that the blocks can run side by side.
class SyncSimTest : public ::testing::TestWithParam<std::uint64_t> {};

// Two computers editing the same books under skewed clocks, through a drive that reorders,
// cuts short and delivers removals late, with forged files slipped in, end equal.
TEST_P(SyncSimTest, TwoComputersConvergeOverFixedSeeds) {
  const auto first = GetParam() * 20 + 1;
  expect_traces_converge(run_sync_trace, first, first + 19, 7919);
}

// The same workload under two drives ends in the same books and settings on both computers.
TEST_P(SyncSimTest, OneWorkloadUnderTwoDrivesEndsTheSame) {
  const auto first = GetParam() * 20 + 1;
  for (auto seed = first; seed < first + 20; ++seed) {
    std::string states[2];
    for (const auto drive : {seed * 7919, seed * 104'729}) {
      const auto outcome = run_in_scratch(run_steady_trace, seed, drive);
      EXPECT_EQ(outcome.failure, "");
      states[drive == seed * 7919 ? 0 : 1] = outcome.state;
    }
    if (states[0] != states[1]) {
      // The first line that differs.
      std::size_t at = 0;
      while (at < states[0].size() && at < states[1].size() && states[0][at] == states[1][at]) {
        ++at;
      }
      const auto line_at = [&](const std::string& state) {
        const auto start = state.rfind('\n', at == 0 ? 0 : at - 1);
        const auto from = start == std::string::npos ? 0 : start + 1;
        return state.substr(from, state.find('\n', at) - from);
      };
      ADD_FAILURE() << "seed " << seed << " ends apart: " << line_at(states[0]) << " / "
                    << line_at(states[1]);
    }
    if (HasFailure()) break;
  }
}

// Twenty seeds over two computers paired through the household's own start, invite, join and
// accept, instead of keys planted for them.
TEST(SyncSimPairedTest, TwentySeedsWithRealPairing) {
  expect_traces_converge(run_paired_trace, 1001, 1020, 31);
}

// Seeds that once ended apart: a line withdrawn (its account made private) and then deleted on
// one computer while the other's later edits kept it, a redelivered file that rebuilt a line
// gone on both, files a snapshot carried past (one forged in the folder until its real copy
// came) that held changes of a line the snapshot no longer had, a line a partner marked
// private under the id it had before it left and came back, and a mark cleared behind its
// owner's back just before both moved to another household.
TEST(SyncSimRegressionTest, SeedsThatOnceDiverged) {
  for (const std::uint64_t seed : {99, 509, 709, 2885, 5895, 6423, 6564, 6637, 6686, 8266}) {
    const auto outcome = run_in_scratch(run_sync_trace, seed, seed * 7919);
    EXPECT_EQ(outcome.failure, "");
  }
}

// Sharing traces that once diverged: a rule limited to an account named no account, or a stale
// one, on the partner after the account was made private and shared again (its copy there
// removed and made again under another id, or the removed copy's id taken by another account),
// or an account's group was held on one computer only; a statement both imported, into an
// account shared again just before, whose rule-given values went out as edits; a statement
// whose lines took the ids of deleted ones, which no rule saw; a late mark that left the
// partner's tags in a list the other computer's rule wrote, its note in a conflict of a line
// made again masked, in the history of lines that left with their account or came back out of
// the trash, or in a line a backup written before the mark made again; a line deleted here that
// the partner's later edit brought back, made again from the partner's masked copy after the file
// clearing its mark was lost; a backup restored after its line was deleted, which made a second
// line of it; a statement both imported and marked, whose mark one cleared; a mark cleared
// behind its owner's back that reached it while the line lay in its trash, or before the owner
// cleared the mark itself; a late mark taken on the earlier version with the account's sharing
// narrowed, whose line that version put in its trash whole. (The lines deleted here, the backup
// and the marks cleared behind their owner's back are kept as fixed scripts in
// sync_traces_test.cpp too: the generator changes.)
TEST(SyncSimRegressionTest, SharingSeedsThatOnceDiverged) {
  for (const std::uint64_t seed :
       {40,   77,   82,    106,   188,   232,   287,   291,   341,   476,  596,  620,  708,
        810,  873,  975,   1012,  1054,  1095,  1176,  1245,  1262,  1326, 1688, 1907, 2371,
        2498, 2514, 3364,  3928,  4033,  4169,  4197,  4376,  4381,  5350, 7138, 7171, 8229,
        8931, 9352, 10677, 13474, 13972, 16548, 18797, 20075, 32770, 35127}) {
    const auto outcome = run_in_scratch(run_sharing_trace, seed, seed * 7919);
    EXPECT_EQ(outcome.failure, "") << seed;
  }
}

// A trace runs again the same from its seeds, with its device ids, a partner leaving and
// coming back as a new computer, a change file deleted from the folder, both moving to another
// household, and a partner removed that passes on.
TEST(SyncSimEventsTest, ATraceRunsAgainTheSameFromItsSeeds) {
  std::optional<std::uint64_t> rejoin;
  std::optional<std::uint64_t> lost;
  std::optional<std::uint64_t> moved;
  std::optional<std::uint64_t> removed;
  for (std::uint64_t seed = 1; seed <= 40 && (!rejoin || !lost || !moved || !removed); ++seed) {
    const auto outcome = run_in_scratch(run_sync_trace, seed, seed * 7919);
    ASSERT_EQ(outcome.failure, "");
    if (outcome.moves > 0 && !moved) moved = seed;
    if (outcome.removals > 0 && !removed) removed = seed;
    if (!outcome.left.empty() && !rejoin && outcome.moves == 0 && outcome.removals == 0) {
      rejoin = seed;
    }
    if (!outcome.lost.empty() && !lost) lost = seed;
  }
  ASSERT_TRUE(rejoin && lost && moved && removed);
  for (const auto seed : {*rejoin, *lost, *moved, *removed}) {
    SCOPED_TRACE(seed);
    const auto first = run_in_scratch(run_sync_trace, seed, seed * 7919);
    const auto again = run_in_scratch(run_sync_trace, seed, seed * 7919);
    EXPECT_EQ(again.failure, "");
    EXPECT_EQ(again.a.id, first.a.id);
    EXPECT_EQ(again.b.id, first.b.id);
    ASSERT_EQ(again.left.size(), first.left.size());
    for (std::size_t i = 0; i < first.left.size(); ++i) {
      EXPECT_EQ(again.left[i].id, first.left[i].id);
    }
    EXPECT_EQ(again.lost, first.lost);
    EXPECT_EQ(again.state, first.state);
    EXPECT_EQ(again.passes, first.passes);
    EXPECT_EQ(again.forged, first.forged);
  }
  // Other seeds, other devices.
  const auto other = run_in_scratch(run_sync_trace, *rejoin + 1, (*rejoin + 1) * 7919);
  EXPECT_NE(other.a.id, run_in_scratch(run_sync_trace, *rejoin, *rejoin * 7919).a.id);
}

// The partner's ways round what is private to the other (a mark cleared anyway, a line restored
// from a trash, a line written into a balance-only account) and one statement imported on both
// computers all happen in the traces, and private notes are there to be checked; so does sharing
// that changes while both use it: an account made private and one shared as its balance only,
// each shared again with the partner's edits crossing the change, a late mark, the partner's
// backup restored, a rule limited to an account run on the partner's computer, and a shared rule
// on both imports of one statement; a category renamed on either computer; and one statement
// imported on both computers, one of them giving its lines the ids of the version before this one.
TEST(SyncSimEventsTest, ThePartnersWaysRoundWhatIsPrivateAllRun) {
  SimOutcome total;
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    const auto outcome = run_in_scratch(run_sharing_trace, seed, seed * 7919);
    ASSERT_EQ(outcome.failure, "") << seed;
    total.marks_cleared += outcome.marks_cleared;
    total.restores += outcome.restores;
    total.balance_writes += outcome.balance_writes;
    total.statements_twice += outcome.statements_twice;
    total.private_notes += outcome.private_notes;
    total.not_kept += outcome.not_kept;
    total.reshared_private += outcome.reshared_private;
    total.reshared_balance += outcome.reshared_balance;
    total.crossing_edits += outcome.crossing_edits;
    total.late_marks += outcome.late_marks;
    total.backup_restores += outcome.backup_restores;
    total.account_rules += outcome.account_rules;
    total.rules_on_both_imports += outcome.rules_on_both_imports;
    total.category_renames += outcome.category_renames;
    total.earlier_statements += outcome.earlier_statements;
  }
  EXPECT_GT(total.marks_cleared, 0u);
  EXPECT_GT(total.restores, 0u);
  EXPECT_GT(total.balance_writes, 0u);
  EXPECT_GT(total.statements_twice, 0u);
  EXPECT_GT(total.private_notes, 0u);
  EXPECT_GT(total.not_kept, 0u);
  EXPECT_GT(total.reshared_private, 0u);
  EXPECT_GT(total.reshared_balance, 0u);
  EXPECT_GT(total.crossing_edits, 0u);
  EXPECT_GT(total.late_marks, 0u);
  EXPECT_GT(total.backup_restores, 0u);
  EXPECT_GT(total.account_rules, 0u);
  EXPECT_GT(total.rules_on_both_imports, 0u);
  EXPECT_GT(total.category_renames, 0u);
  EXPECT_GT(total.earlier_statements, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncSimTest, ::testing::Range<std::uint64_t>(0, 10));

}  // namespace
}  // namespace fin_app::testing
