// What a pass makes of the household folder when it holds what no computer of the household
// wrote there: forged files, folders it cannot list, stray entries among this computer's own.
// Two simulated computers, a and b, each with its own copy of the folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/sync_files.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_sync/folder.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The magic of a change file and then `size` bytes of noise.
std::string header_and_noise(std::size_t size) {
  std::string text = "QVH1";
  std::mt19937_64 rng(size);
  text.reserve(size + 4);
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>(rng()));
  return text;
}

// A file that claims `size` bytes and holds only its first four.
void sparse_change_file(const fs::path& path, std::uint64_t size) {
  write_text(path, "QVH1");
  fs::resize_file(path, size);
}

// What the test seams see and do.
struct Seams {
  fs::path unlistable;  // the folder whose listing fails
  fs::path watched;     // the file whose reads are counted
  std::uint64_t read = 0;
  bool grow = false;  // the watched file grows once while it is read
};
Seams seams;

int fail_listing(const fs::path& dir) {
  return dir == seams.unlistable ? EACCES : 0;
}

void watch_reads(const fs::path& file, std::uint64_t, std::size_t bytes) {
  if (file != seams.watched) return;
  seams.read += bytes;
  if (seams.grow) {
    seams.grow = false;
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
  }
}

class SyncFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sync-folder-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch / "home");
    seams = Seams{};
    previous_list = fin_sync::folder::testing::set_list_failure(&fail_listing);
    previous_read = fin_sync::folder::testing::set_read_observer(&watch_reads);
  }
  void TearDown() override {
    fin_sync::folder::testing::set_list_failure(previous_list);
    fin_sync::folder::testing::set_read_observer(previous_read);
    fs::remove_all(scratch);
  }

  App& a() { return *home.a.app; }
  App& b() { return *home.b.app; }

  SyncRunReport pass(SimDevice& d, std::uint64_t now = kNow) {
    auto report = d.app->sync_round(d.keys, now);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(SyncRunReport{});
  }

  static fs::path own_dir(const SimDevice& d) { return d.keys.folder / "devices" / d.id; }
  // The other computer's copy of d's folder.
  static fs::path copy_of(const SimDevice& d, const SimDevice& at) {
    return at.keys.folder / "devices" / d.id;
  }

  void deliver(const SimDevice& d, const SimDevice& to, const std::vector<std::string>& names) {
    fs::create_directories(copy_of(d, to));
    for (const auto& name : names) {
      fs::copy_file(own_dir(d) / name, copy_of(d, to) / name, fs::copy_options::overwrite_existing);
    }
  }

  std::vector<std::uint64_t> numbers(const SimDevice& d) {
    return fin_sync::folder::batch_numbers(d.keys.folder, d.id)
        .value_or(std::vector<std::uint64_t>{});
  }

  std::optional<std::string> setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  std::int64_t accounts_named(App& app, std::string_view names) {
    return app.db()
        .query_row(fmt::format("SELECT count(*) FROM account WHERE name IN ({})", names), {},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  std::int64_t cursor_of_a_on_b() {
    return fin_db::sync_apply::device_cursor(b().db(), home.a.id).value_or(-1);
  }

  void change_on(App& app, std::string_view name) {
    ASSERT_TRUE(app.add_manual_account(name, "checking", 0).has_value());
  }

  // a's files 1 to 3, each adding an account (One, Two, Three); b's copy gets 1 and 3.
  void three_files_on_a_the_second_held_back() {
    ASSERT_TRUE(a().set_sync_recording(true).has_value());
    for (const auto* name : {"One", "Two", "Three"}) {
      change_on(a(), name);
      pass(home.a);
    }
    deliver(home.a, home.b, {"000001.qvh", "000003.qvh"});
  }

  std::string partner_file_line(std::uint64_t number, std::string_view why) const {
    return fmt::format("A partner file ({}/{}) was not merged: {}.", home.a.id, number, why);
  }

  fs::path scratch;
  testing::SimHousehold home;
  fin_sync::folder::testing::ListFailureFn previous_list = nullptr;
  fin_sync::folder::testing::ReadObserverFn previous_read = nullptr;
};

// --- Forged files ------------------------------------------------------------------------------

TEST_F(SyncFolderTest, ForgedPartnerFilesAreProblemLinesAndThePassGoesOn) {
  three_files_on_a_the_second_held_back();
  const auto real = read_text(own_dir(home.a) / "000002.qvh");
  const auto forged = copy_of(home.a, home.b) / "000002.qvh";
  const std::string bad_signature = "signature doesn't match the partner's device";
  ASSERT_EQ(pass(home.b).files_read, 1u);
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string why;
  };
  const std::vector<Case> cases{
      {"a sparse file of 1 GiB that begins as a change file",
       [&] { sparse_change_file(forged, std::uint64_t{1} << 30); },
       "has holes: not a file Vantry wrote"},
      {"a sparse file larger than any change file",
       [&] { sparse_change_file(forged, fin_sync::folder::kMaxChangeFileBytes + 1); },
       "too large for a household file"},
      {"64 MiB of noise after the header",
       [&] { write_text(forged, header_and_noise(std::size_t{64} << 20)); }, bad_signature},
      {"a header and a little garbage", [&] { write_text(forged, header_and_noise(300)); },
       bad_signature},
      {"the real file cut short",
       [&] { write_text(forged, std::string_view(real).substr(0, real.size() / 2)); },
       bad_signature},
      {"the real file, growing while it is read",
       [&] {
         write_text(forged, real);
         seams.watched = forged;
         seams.grow = true;
       },
       "changed while it was read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(forged);
    c.make();
    const auto report = pass(home.b);
    EXPECT_EQ(report.problems, std::vector<std::string>{partner_file_line(2, c.why)});
    EXPECT_EQ(report.files_read, 0u);
    EXPECT_EQ(cursor_of_a_on_b(), 1);
    seams = Seams{};
  }
  // The real file arrives: it and the one after it are merged.
  fs::remove_all(forged);
  deliver(home.a, home.b, {"000002.qvh"});
  const auto report = pass(home.b);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.files_read, 2u);
  EXPECT_EQ(accounts_named(b(), "'One','Two','Three'"), 3);
}

// A forged snapshot is refused the same way, and the files after it still come in.
TEST_F(SyncFolderTest, AForgedSnapshotIsAProblemLine) {
  three_files_on_a_the_second_held_back();
  const auto forged = copy_of(home.a, home.b) / "snap-000002.qvh";
  sparse_change_file(forged, std::uint64_t{15} << 30);
  const auto report = pass(home.b);
  EXPECT_EQ(
      report.problems,
      (std::vector<std::string>{
          fmt::format("A partner file ({}/snap-000002.qvh) was not merged: has holes: not "
                      "a file Vantry wrote.",
                      home.a.id),
          fmt::format("A partner file ({}/2) hasn't arrived yet; later files wait.", home.a.id)}));
  EXPECT_EQ(cursor_of_a_on_b(), 1);
}

TEST_F(SyncFolderTest, AForgedFileRefusedOnceIsNotReadAgainUntilItChanges) {
  three_files_on_a_the_second_held_back();
  const auto forged = copy_of(home.a, home.b) / "000002.qvh";
  write_text(forged, header_and_noise(std::size_t{1} << 20));
  seams.watched = forged;
  const std::vector<std::string> refused{
      partner_file_line(2, "signature doesn't match the partner's device")};

  EXPECT_EQ(pass(home.b).problems, refused);
  EXPECT_GE(seams.read, std::uint64_t{1} << 20);
  seams.read = 0;
  EXPECT_EQ(pass(home.b, kNow + 1000).problems, refused);
  EXPECT_LE(seams.read, 4u);  // its magic, looked at on opening

  std::ofstream(forged, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(pass(home.b, kNow + 2000).problems, refused);
  EXPECT_GT(seams.read, std::uint64_t{1} << 20);
}

// --- Folders the pass cannot list ---------------------------------------------------------------

TEST_F(SyncFolderTest, WhatThePassCannotListIsAProblemLine) {
  three_files_on_a_the_second_held_back();
  deliver(home.a, home.b, {"000002.qvh"});
  const auto folder = home.b.keys.folder;
  struct Case {
    std::string what;
    fs::path dir;
    std::string problem;
    std::uint64_t files_read;
  };
  const std::vector<Case> cases{
      {"a partner's folder", copy_of(home.a, home.b),
       fmt::format("A partner's folder ({}) couldn't be read: Permission denied.", home.a.id), 0},
      {"the folder of the device folders", folder / "devices",
       fmt::format("The household folder ({}) couldn't be read: Permission denied.",
                   folder.string()),
       0},
      // The partner's files still come in; this computer's own numbering goes by what it recorded.
      {"this computer's own folder", own_dir(home.b),
       fmt::format("This computer's folder ({}) couldn't be read: Permission denied.", home.b.id),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(b().db().execute("DELETE FROM sync_cursor"));
    seams.unlistable = c.dir;
    const auto report = pass(home.b);
    EXPECT_EQ(report.problems, std::vector<std::string>{c.problem});
    EXPECT_EQ(report.files_read, c.files_read);
  }
  seams.unlistable.clear();
  ASSERT_TRUE(b().db().execute("DELETE FROM sync_cursor"));
  const auto report = pass(home.b);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(report.files_read, 3u);
}

// A household folder without device folders yet is a household nobody has written to; one that
// is gone (a drive not mounted) is named, and nothing is written in its place.
TEST_F(SyncFolderTest, AMissingHouseholdFolderIsNamedAndNotMadeAnew) {
  const auto folder = home.b.keys.folder;
  fs::remove_all(folder / "devices");
  EXPECT_TRUE(pass(home.b).problems.empty());

  fs::remove_all(folder);
  EXPECT_EQ(pass(home.b).problems,
            std::vector<std::string>{
                fmt::format("The household folder ({}) couldn't be read: No such file or "
                            "directory.",
                            folder.string())});

  ASSERT_TRUE(b().set_sync_recording(true).has_value());
  change_on(b(), "Joint");
  const auto failed = b().sync_round(home.b.keys, kNow);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Couldn't write to the household folder: No such file or directory");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(setting(b(), "sync.unsent").value_or("[]"), "[]");
}

// --- This computer's numbering ------------------------------------------------------------------

TEST_F(SyncFolderTest, OnlyThisComputersOwnFilesNumberItsNext) {
  struct Case {
    std::string what;
    std::string name;  // of the stray entry in a's own folder
    std::function<void(const fs::path&)> make;
    std::uint64_t next;
  };
  const auto noise = [](const fs::path& p) { write_text(p, header_and_noise(200)); };
  const std::vector<Case> cases{
      {"a stray snapshot", "snap-000999.qvh", noise, 2},
      {"a folder named as a snapshot", "snap-999999.qvh",
       [](const fs::path& p) { fs::create_directory(p); }, 2},
      {"a snapshot name at the top of the numbers", "snap-18446744073709551615.qvh", noise, 2},
      {"a stray change file", "000999.qvh", noise, 2},
      {"this computer's own file under another number", "000500.qvh",
       [](const fs::path& p) { fs::copy_file(p.parent_path() / "000001.qvh", p); }, 2},
      // A name taken is never written over: the next free one is used.
      {"a stray in the very next place", "000002.qvh", noise, 3},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home = testing::make_household(scratch / std::to_string(++round));
    ASSERT_TRUE(a().set_sync_recording(true).has_value());
    change_on(a(), "One");
    pass(home.a);
    c.make(own_dir(home.a) / c.name);
    change_on(a(), "Two");
    const auto report = pass(home.a);
    EXPECT_EQ(report.problems,
              std::vector<std::string>{fmt::format(
                  "An entry in this computer's folder ({}/{}) isn't one of its own files; it was "
                  "left alone.",
                  home.a.id, c.name)});
    EXPECT_EQ(setting(a(), "sync.seq"), std::to_string(c.next));
    EXPECT_TRUE(fs::exists(own_dir(home.a) / fin_sync::folder::batch_file_name(c.next)));
    if (c.next != 2 || !fs::exists(own_dir(home.a) / "000002.qvh")) continue;
    deliver(home.a, home.b, {"000001.qvh", "000002.qvh"});
    const auto read = pass(home.b);
    EXPECT_EQ(read.files_read, 2u);
    EXPECT_EQ(accounts_named(b(), "'One','Two'"), 2);
  }
}

TEST_F(SyncFolderTest, ANumberNeverWrapsNorFallsWhereThePartnerHasReadPast) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  // "sync.seq" at the very top: nothing is written, the changes wait.
  test_support::put_setting(a(), "sync.seq", std::to_string(kTop));
  change_on(a(), "One");
  const auto stuck = pass(home.a);
  EXPECT_EQ(stuck.sent, 0u);
  EXPECT_THAT(stuck.problems,
              ::testing::Contains(fmt::format(
                  "This computer's next change file has no number left after {}; its changes "
                  "weren't sent.",
                  kTop)));
  EXPECT_TRUE(numbers(home.a).empty());
  EXPECT_NE(setting(a(), "sync.unsent").value_or("[]"), "[]");

  // A database from an older copy: b has read a's files up to 9, which are pruned since behind
  // the snapshot pruning leaves at the highest of them (the folder stays: one gone altogether
  // waits to learn whether this computer was removed).
  for (const auto& entry : fs::directory_iterator(own_dir(home.a))) fs::remove_all(entry.path());
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 9).has_value());
  test_support::put_setting(a(), "sync.seq", "3");
  test_support::put_setting(a(), "sync.read_by." + home.b.id, "9");
  const auto sent = pass(home.a, kNow + 1000);
  EXPECT_TRUE(sent.problems.empty());
  EXPECT_GT(sent.sent, 0u);
  EXPECT_EQ(numbers(home.a), std::vector<std::uint64_t>{10});
  EXPECT_EQ(setting(a(), "sync.seq"), "10");

  // What a partner says it has read, past anything this computer wrote, moves nothing.
  test_support::put_setting(a(), "sync.read_by." + home.b.id, "40");
  change_on(a(), "Two");
  const auto next = pass(home.a, kNow + 2000);
  EXPECT_GT(next.sent, 0u);
  EXPECT_EQ(numbers(home.a), (std::vector<std::uint64_t>{10, 11}));
}

TEST_F(SyncFolderTest, PruningCountsOnlyOwnFilesAndLeavesStrayFolders) {
  auto& own = home.a;
  // 51 files of its own (3 is a folder of that name), one more than it keeps.
  test_support::put_setting(a(), "sync.seq", "52");
  for (std::uint64_t n = 1; n <= 52; ++n) {
    if (n == 3) continue;
    ASSERT_TRUE(fin_sync::folder::write_batch_file(own.keys.folder, own.id, n,
                                                   std::vector<std::uint8_t>{1}));
  }
  fs::create_directory(own_dir(own) / "000003.qvh");
  write_text(own_dir(own) / "999999.qvh", header_and_noise(200));
  auto keys = own.keys;
  keys.partners.clear();
  ASSERT_TRUE(a().prune_own_batches(keys.folder, keys, kOwnBatchLimit).has_value());
  EXPECT_TRUE(fs::exists(own_dir(own) / "snap-000052.qvh"));
  EXPECT_FALSE(fs::exists(own_dir(own) / "snap-999999.qvh"));
  EXPECT_TRUE(fs::is_directory(own_dir(own) / "000003.qvh"));
  EXPECT_TRUE(fs::exists(own_dir(own) / "999999.qvh"));
  EXPECT_EQ(numbers(own), (std::vector<std::uint64_t>{3, 999999}));
}

}  // namespace
}  // namespace fin_app
