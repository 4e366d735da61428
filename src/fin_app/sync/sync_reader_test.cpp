// How a pass reads what the partner left in the folder when someone else can write there too:
// bytes swapped under the reader after their check, a refusal remembered for a file that changed
// without a trace, junk entries at the partner's next numbers, a partner's claim to have read
// more than was written, changes too large or of the wrong kind, and this computer's own
// temporary files left by a write that never finished.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fin_app/app.h"
#include "fin_app/app_test_support.h"
#include "fin_app/sync/sync_reports.h"
#include "fin_app/testing/sync_sim.h"
#include "fin_db/settings.h"
#include "fin_db/sync_apply.h"
#include "fin_sync/folder.h"
#include "fin_sync/pair.h"
#include "fin_sync/records_json.h"
#include "fin_sync/seal.h"

namespace fin_app {
namespace {

namespace fs = std::filesystem;
using fin_sync::Hlc;
using fin_sync::Op;
using testing::SimDevice;

constexpr std::uint64_t kNow = 1'780'000'000'000;
constexpr std::uint64_t kDay = 86'400'000;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file written through a shared mapping, as a process that holds it mapped writes: once a page
// is dirty, further writes to it change none of the file's times, size or inode.
class Mapped {
 public:
  explicit Mapped(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    size_ = static_cast<std::size_t>(fs::file_size(path));
    bytes_ = static_cast<char*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  ~Mapped() {
    ::munmap(bytes_, size_);
    ::close(fd_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0 && bytes_ != MAP_FAILED; }
  void put(std::size_t at, std::string_view text) {
    std::memcpy(bytes_ + at, text.data(), text.size());
  }
  // Every page written once with what it holds: from here on no write changes the times.
  void dirty() {
    for (std::size_t at = 0; at < size_; at += 4096) bytes_[at] = bytes_[at];
  }

 private:
  int fd_;
  std::size_t size_ = 0;
  char* bytes_ = nullptr;
};

// The bytes of a change file or snapshot with one of its changes' texts replaced by another of
// the same length, sealed again under the household key and the same nonce as anyone who holds
// that key can: the signature (left out) no longer holds over it.
fin_sync::pair::Nonce forged_nonce;
void forged_nonce_source(fin_sync::pair::Nonce& nonce) {
  nonce = forged_nonce;
}
std::string forged_body(const std::string& file, const fin_sync::Batch& batch,
                        const fin_sync::HouseholdKey& key, const fin_sync::SigningKey& signer,
                        std::string_view from, std::string_view to) {
  std::memcpy(forged_nonce.data(), file.data() + 4, forged_nonce.size());
  auto other = batch;
  for (auto& op : other.ops) {
    if (op.value.is_string() && op.value.as_string() == from)
      op.value = fin_json::Value(std::string(to));
  }
  const auto previous = fin_sync::pair::testing::set_nonce_source(&forged_nonce_source);
  const auto sealed = fin_sync::seal::seal_batch(other, key, signer);
  fin_sync::pair::testing::set_nonce_source(previous);
  return std::string(sealed.begin(), sealed.end() - 64);
}

// What the read seam swaps: once the file's last part before its signature has been read (the
// end of its check), the bytes from `at` on become `with`, through the mapping.
struct Swap {
  fs::path file;
  std::uint64_t body_end = 0;
  Mapped* mapped = nullptr;
  std::size_t at = 0;
  std::string with;
  int done = 0;
};
Swap swap;

void swap_after_check(const fs::path& file, std::uint64_t offset, std::size_t bytes) {
  if (file != swap.file || swap.mapped == nullptr || swap.done > 0) return;
  if (offset + bytes != swap.body_end) return;
  swap.mapped->put(swap.at, swap.with);
  ++swap.done;
}

class SyncReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() /
              fmt::format("vantry-sync-reader-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    home = testing::make_household(scratch);
    swap = Swap{};
    previous_read = fin_sync::folder::testing::set_read_observer(&swap_after_check);
  }
  void TearDown() override {
    fin_sync::folder::testing::set_read_observer(previous_read);
    swap = Swap{};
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
  static fs::path copy_of(const SimDevice& d, const SimDevice& at) {
    return at.keys.folder / "devices" / d.id;
  }

  void deliver(const SimDevice& d, const SimDevice& to, const std::vector<std::string>& names) {
    fs::create_directories(copy_of(d, to));
    for (const auto& name : names) {
      fs::copy_file(own_dir(d) / name, copy_of(d, to) / name, fs::copy_options::overwrite_existing);
    }
  }

  std::optional<std::string> setting(App& app, std::string_view key) {
    return fin_db::settings::get(app.db(), key).value_or(std::nullopt);
  }

  std::int64_t count(App& app, std::string_view sql) {
    return app.db()
        .query_row(std::string(sql), {}, [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  std::int64_t accounts_named(App& app, std::string_view name) {
    return app.db()
        .query_row("SELECT count(*) FROM account WHERE name = ?1", {name},
                   [](const fin_db::Row& r) { return r.int64(0); })
        .value_or(-1);
  }

  void change_on_a(std::string_view name) {
    ASSERT_TRUE(a().add_manual_account(name, "checking", 0).has_value());
  }

  // a's batch `number` sealed by hand (its own key signs it) into b's copy of a's folder.
  void put_for_b(const fin_sync::Batch& batch) {
    fs::create_directories(copy_of(home.a, home.b));
    const auto wrote = fin_sync::folder::write_batch_file(
        home.b.keys.folder, home.a.id, batch.seq,
        fin_sync::seal::seal_batch(batch, home.a.keys.household_key, home.a.keys.signer));
    ASSERT_TRUE(wrote.has_value()) << wrote.error().message;
  }

  // a's change file `seq` of whatever text, sealed and signed with a's own keys.
  void put_text_for_b(std::uint64_t seq, std::string_view text) {
    fs::create_directories(copy_of(home.a, home.b));
    const auto wrote = fin_sync::folder::write_batch_file(
        home.b.keys.folder, home.a.id, seq,
        fin_sync::seal::testing::seal_batch_text(text, home.a.keys.household, home.a.id, seq,
                                                 home.a.keys.household_key, home.a.keys.signer));
    ASSERT_TRUE(wrote.has_value()) << wrote.error().message;
  }

  Hlc stamp(std::uint64_t ms, std::uint32_t n = 0) const { return Hlc{ms, n, home.a.id}; }

  // Arms the swap of `path`'s bytes after its check: what `from` reads there becomes `to`.
  void swap_after_its_check(const fs::path& path, const fin_sync::Batch& batch,
                            std::string_view household, std::string_view from,
                            std::string_view to) {
    const std::string file = read_text(path);
    auto forged = forged_body(file, batch, home.a.keys.household_key, home.a.keys.signer, from, to);
    (void)household;
    ASSERT_EQ(forged.size(), file.size() - 64);
    std::size_t first = 0;
    while (first < forged.size() && forged[first] == file[first]) ++first;
    ASSERT_LT(first, forged.size());
    mapped.emplace(path);
    ASSERT_TRUE(mapped->ok());
    mapped->dirty();
    swap.file = path;
    swap.body_end = file.size() - 64;
    swap.mapped = &*mapped;
    swap.at = first;
    swap.with = forged.substr(first);
  }

  fs::path scratch;
  testing::SimHousehold home;
  fin_sync::folder::testing::ReadObserverFn previous_read = nullptr;
  std::optional<Mapped> mapped;
};

// --- What is kept is what was checked ----------------------------------------------------------

TEST_F(SyncReaderTest, BytesSwappedAfterTheCheckOfAChangeFileAreNeverMerged) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("Signed");
  pass(home.a);
  deliver(home.a, home.b, {"000001.qvh"});
  const auto path = copy_of(home.a, home.b) / "000001.qvh";
  const auto batch =
      fin_sync::seal::open_batch(
          fin_sync::folder::read_batch_file(home.b.keys.folder, home.a.id, 1).value(),
          home.a.keys.household, home.a.id, 1, home.a.keys.household_key,
          home.a.keys.signer.public_key())
          .value();
  swap_after_its_check(path, batch, home.a.keys.household, "Signed", "Forged");

  const auto swapped = pass(home.b);
  EXPECT_EQ(swap.done, 1);
  EXPECT_EQ(accounts_named(b(), "Forged"), 0);
  EXPECT_EQ(swapped.files_read, 0u);
  EXPECT_THAT(swapped.problems,
              ::testing::Contains(fmt::format(
                  "A partner file ({}/1) was not merged: changed while it was read.", home.a.id)));

  // The signed bytes back (through the mapping still, so nothing of the file's times changes):
  // the next pass merges what was signed.
  mapped->put(swap.at, read_text(own_dir(home.a) / "000001.qvh").substr(swap.at, swap.with.size()));
  swap.mapped = nullptr;
  const auto again = pass(home.b);
  EXPECT_EQ(again.files_read, 1u);
  EXPECT_EQ(accounts_named(b(), "Signed"), 1);
  EXPECT_EQ(accounts_named(b(), "Forged"), 0);
}

TEST_F(SyncReaderTest, BytesSwappedAfterTheCheckOfASnapshotAreNeverMerged) {
  ASSERT_TRUE(a().begin_household_sync().has_value());
  change_on_a("Signed");
  pass(home.a);
  ASSERT_TRUE(a().write_household_snapshot(home.a.keys.folder, home.a.keys, 1).has_value());
  deliver(home.a, home.b, {"snap-000001.qvh"});
  const auto path = copy_of(home.a, home.b) / "snap-000001.qvh";
  const auto household = fin_sync::seal::snapshot_household(home.a.keys.household);
  const auto batch =
      fin_sync::seal::open_batch(
          fin_sync::folder::read_snapshot_file(home.b.keys.folder, home.a.id, 1).value(), household,
          home.a.id, 1, home.a.keys.household_key, home.a.keys.signer.public_key())
          .value();
  swap_after_its_check(path, batch, household, "Signed", "Forged");

  const auto swapped = pass(home.b);
  EXPECT_EQ(swap.done, 1);
  EXPECT_EQ(accounts_named(b(), "Forged"), 0);
  EXPECT_EQ(swapped.files_read, 0u);

  mapped->put(swap.at,
              read_text(own_dir(home.a) / "snap-000001.qvh").substr(swap.at, swap.with.size()));
  swap.mapped = nullptr;
  const auto again = pass(home.b);
  EXPECT_EQ(again.files_read, 1u);
  EXPECT_EQ(accounts_named(b(), "Signed"), 1);
  EXPECT_EQ(accounts_named(b(), "Forged"), 0);
}

// --- A remembered refusal ----------------------------------------------------------------------

TEST_F(SyncReaderTest, AFileRefusedForItsSignatureIsReadAgainOnceADayHasPassed) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("Signed");
  pass(home.a);
  deliver(home.a, home.b, {"000001.qvh"});
  const auto path = copy_of(home.a, home.b) / "000001.qvh";
  const std::string good = read_text(path);
  Mapped file(path);
  ASSERT_TRUE(file.ok());
  file.dirty();
  // A bit flipped through the mapping, its times untouched: refused and remembered.
  std::string flipped(1, static_cast<char>(good[40] ^ 0x01));
  file.put(40, flipped);
  const std::string refused = fmt::format(
      "A partner file ({}/1) was not merged: signature doesn't match the partner's device.",
      home.a.id);
  EXPECT_THAT(pass(home.b).problems, ::testing::Contains(refused));
  // The good byte back, through the mapping again: nothing tells the file changed, so the
  // refusal stands for the rest of the day ...
  file.put(40, good.substr(40, 1));
  EXPECT_THAT(pass(home.b, kNow + 1000).problems, ::testing::Contains(refused));
  EXPECT_EQ(accounts_named(b(), "Signed"), 0);
  // ... and no longer: a day later the file is read again, and merged.
  const auto previous = fin_sync::seal::testing::set_refusal_clock(
      [] { return std::chrono::steady_clock::now() + std::chrono::hours(25); });
  const auto later = pass(home.b, kNow + kDay + 1000);
  fin_sync::seal::testing::set_refusal_clock(previous);
  EXPECT_EQ(later.files_read, 1u);
  EXPECT_THAT(later.problems, ::testing::Not(::testing::Contains(refused)));
  EXPECT_EQ(accounts_named(b(), "Signed"), 1);
}

// --- Entries a computer never wrote ------------------------------------------------------------

TEST_F(SyncReaderTest, JunkAtTheOwnersNextNumbersCostsThePartnerNoWait) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("One");
  pass(home.a);
  deliver(home.a, home.b, {"000001.qvh"});
  ASSERT_EQ(pass(home.b).files_read, 1u);
  // Three 8-byte files at a's numbers 2 to 4, in a's folder and so in b's copy of it.
  for (const auto* name : {"000002.qvh", "000003.qvh", "000004.qvh"}) {
    write_text(own_dir(home.a) / name, "QVH1junk");
  }
  change_on_a("Five");
  const auto wrote = pass(home.a, kNow + 1000);
  EXPECT_EQ(fin_sync::folder::batch_numbers(home.a.keys.folder, home.a.id).value(),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  deliver(home.a, home.b, {"000002.qvh", "000003.qvh", "000004.qvh", "000005.qvh"});
  const auto read = pass(home.b, kNow + 2000);
  EXPECT_EQ(read.files_read, 1u);
  EXPECT_EQ(accounts_named(b(), "Five"), 1);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 5);
  for (const auto& problem : read.problems) {
    EXPECT_THAT(problem, ::testing::Not(::testing::HasSubstr("hasn't arrived")));
    EXPECT_THAT(problem, ::testing::Not(::testing::HasSubstr("passed over")));
  }
  // Nothing of b's waits for them: what it tells a it has read is 5.
  EXPECT_EQ(setting(b(), fmt::format("sync.passed.{}", home.a.id)), std::nullopt);
  EXPECT_EQ(b().read_cursors(home.b.keys).value().at(home.a.id), 5u);
}

TEST_F(SyncReaderTest, AFileOfAnEarlierVersionStillWaitsForTheNumbersBeforeIt) {
  // No word of the number before it: 2 to 4 may be a's files still on their way.
  const auto batch = fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, 5,
      {Op::set("account", "a:5", "name", fin_json::Value("Five"), stamp(kNow - 10)),
       Op::set("account", "a:5", "kind", fin_json::Value("checking"), stamp(kNow - 10, 1))});
  put_for_b(batch);
  for (const auto* name : {"000002.qvh", "000003.qvh", "000004.qvh"}) {
    write_text(copy_of(home.a, home.b) / name, "QVH1junk");
  }
  ASSERT_TRUE(fin_db::sync_apply::advance_cursor(b().db(), home.a.id, 1).has_value());
  const auto read = pass(home.b);
  EXPECT_EQ(read.files_read, 0u);
  EXPECT_EQ(accounts_named(b(), "Five"), 0);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 1);
}

// --- What a partner claims to have read --------------------------------------------------------

TEST_F(SyncReaderTest, AClaimToHaveReadMoreThanWasWrittenMovesNoNumber) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  change_on_a("One");
  pass(home.a);
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  // b's files, validly signed, claim to have read a's files up to the very top.
  const auto from_b = [&](std::uint64_t seq, std::string_view name) {
    auto batch = fin_sync::Batch::new_(
        home.b.keys.household, home.b.id, seq,
        {Op::set("account", fmt::format("a:{}", seq), "name", fin_json::Value(std::string(name)),
                 Hlc{kNow - 100 + seq, 0, home.b.id})});
    batch.read[home.a.id] = kTop;
    fs::create_directories(copy_of(home.b, home.a));
    ASSERT_TRUE(fin_sync::folder::write_batch_file(
        home.a.keys.folder, home.b.id, seq,
        fin_sync::seal::seal_batch(batch, home.b.keys.household_key, home.b.keys.signer)));
  };
  from_b(1, "Theirs");
  change_on_a("Two");
  const auto first = pass(home.a, kNow + 1000);
  EXPECT_EQ(first.files_read, 1u);
  const std::string named = fmt::format(
      "Your partner's computer ({}) says it has read this computer's change files up to {}, "
      "past the last one this computer wrote; that was ignored.",
      home.b.id, kTop);
  EXPECT_EQ(std::count(first.problems.begin(), first.problems.end(), named), 1);

  // a goes on numbering by what it wrote: its next file is 3, and so on.
  from_b(2, "Again");
  change_on_a("Three");
  const auto second = pass(home.a, kNow + 2000);
  EXPECT_EQ(second.sent > 0, true);
  for (const auto& problem : second.problems) {
    EXPECT_THAT(problem, ::testing::Not(::testing::HasSubstr("no number left")));
  }
  // Named once only.
  EXPECT_EQ(std::count(second.problems.begin(), second.problems.end(), named), 0);
  change_on_a("Four");
  pass(home.a, kNow + 3000);
  EXPECT_EQ(fin_sync::folder::batch_numbers(home.a.keys.folder, home.a.id).value(),
            (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Nor does pruning take the claim: past the limit no file goes.
  ASSERT_TRUE(a().prune_own_batches(home.a.keys.folder, home.a.keys, 3).has_value());
  EXPECT_EQ(fin_sync::folder::batch_numbers(home.a.keys.folder, home.a.id).value().front(), 1u);
}

// --- Values a change may hold ------------------------------------------------------------------

TEST_F(SyncReaderTest, AChangeOverItsBoundOrOfTheWrongKindIsRefusedAloneAndNamed) {
  const std::string huge(std::size_t{70} << 20, 'x');       // past what one change may hold
  const std::string long_text(std::size_t{33} << 20, 'y');  // past what a note may hold
  const auto huge_payee = Op::set("txn", "t:1", "payee", fin_json::Value(huge), stamp(11, 3));
  const auto batch = fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, 1,
      {Op::set("account", "a:9", "name", fin_json::Value("Checking"), stamp(10)),
       Op::set("account", "a:9", "kind", fin_json::Value("checking"), stamp(10, 1)),
       Op::set("txn", "t:1", "account", fin_json::Value("a:9"), stamp(11)),
       Op::set("txn", "t:1", "day", fin_json::Value("2026-03-02"), stamp(11, 1)),
       Op::set("txn", "t:1", "cents", fin_json::Value("12"), stamp(11, 2)), huge_payee,
       Op::set("txn", "t:1", "memo", fin_json::Value(std::int64_t{5}), stamp(11, 4)),
       Op::set("txn", "t:1", "note", fin_json::Value(long_text), stamp(11, 5)),
       Op::set("txn", "t:2", "account", fin_json::Value("a:9"), stamp(12)),
       Op::set("txn", "t:2", "day", fin_json::Value("2026-03-03"), stamp(12, 1)),
       Op::set("txn", "t:2", "cents", fin_json::Value(std::int64_t{-700}), stamp(12, 2)),
       Op::set("txn", "t:2", "payee", fin_json::Value("BAKERY"), stamp(12, 3)),
       Op::set("txn", "t:2", "pending", fin_json::Value("1"), stamp(12, 4))});
  put_for_b(batch);
  const auto report = pass(home.b);
  const std::string file =
      fmt::format("A change in a partner file ({}/1) was not applied: ", home.a.id);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_THAT(report.problems,
              ::testing::IsSupersetOf({
                  file + "txn.cents of the line (2026-03-02, Checking): \"12\" is not a whole "
                         "number of cents.",
                  file + fmt::format("txn.payee of the line (2026-03-02, Checking): a change of {} "
                                     "bytes, more than one "
                                     "change may hold.",
                                     fin_json::json_to_text(huge_payee).size()),
                  file + "txn.memo of the line (2026-03-02, Checking): 5 is not a text.",
                  file + fmt::format("txn.note of the line (2026-03-02, Checking): a text of {} "
                                     "bytes, more than the {} "
                                     "bytes it may hold.",
                                     long_text.size(), std::size_t{32} << 20),
                  file + "txn.pending of the line (2026-03-03, Checking, -$7.00, BAKERY): \"1\" is "
                         "not true or false.",
              }));
  EXPECT_EQ(report.merge.ignored, 5u);
  // The rest of the file landed: the good line whole, the other made without what was refused
  // (it waits for an amount).
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE payee = 'BAKERY' AND cents = -700"), 1);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE gid = 't:1'"), 0);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 1);
}

TEST_F(SyncReaderTest, AChangeThatCantBeReadIsRefusedAloneAndTheFilesAfterItAreRead) {
  // A broken build's file, validly signed: one change's number reads as no number at all.
  const auto change = [&](std::string_view gid, std::string_view field, std::string_view value,
                          std::uint32_t n) {
    return fmt::format(
        R"({{"schema":1,"table":"account","gid":"{}","kind":"set","field":"{}","value":{},)"
        R"("at":{}}})",
        gid, field, value, stamp(kNow - 100, n).json_text());
  };
  const std::string first = fmt::format(
      R"({{"schema":1,"household":"{}","device":"{}","seq":1,"ops":[{},{},{}],"read":{{}}}})",
      home.a.keys.household, home.a.id, change("a:9", "name", R"("Checking")", 0),
      change("a:9", "opening_cents", "1e400", 1), change("a:9", "kind", R"("checking")", 2));
  put_text_for_b(1, first);
  put_for_b(fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, 2,
      {Op::set("account", "a:8", "name", fin_json::Value("Savings"), stamp(kNow - 50)),
       Op::set("account", "a:8", "kind", fin_json::Value("savings"), stamp(kNow - 50, 1))}));
  const auto report = pass(home.b);
  EXPECT_EQ(report.files_read, 2u);
  EXPECT_THAT(report.problems,
              ::testing::Contains(fmt::format(
                  "A change in a partner file ({}/1) was not applied: a change in it can't be "
                  "read: number out of range at line 1 column 92.",
                  home.a.id)));
  EXPECT_EQ(accounts_named(b(), "Checking"), 1);
  EXPECT_EQ(accounts_named(b(), "Savings"), 1);
  EXPECT_EQ(fin_db::sync_apply::device_cursor(b().db(), home.a.id).value(), 2);
}

TEST_F(SyncReaderTest, ASplitOfMorePartsThanASplitMayHaveIsRefusedBeforeItIsRead) {
  fin_json::Value::Array parts;
  for (int i = 0; i < 10'001; ++i) {
    fin_json::Value::Object part;
    part.emplace("category", fin_json::Value("Food"));
    part.emplace("cents", fin_json::Value(std::int64_t{-1}));
    parts.emplace_back(std::move(part));
  }
  put_for_b(fin_sync::Batch::new_(
      home.a.keys.household, home.a.id, 1,
      {Op::set("account", "a:9", "name", fin_json::Value("Checking"), stamp(10)),
       Op::set("account", "a:9", "kind", fin_json::Value("checking"), stamp(10, 1)),
       Op::set("txn", "t:1", "account", fin_json::Value("a:9"), stamp(11)),
       Op::set("txn", "t:1", "day", fin_json::Value("2026-03-02"), stamp(11, 1)),
       Op::set("txn", "t:1", "cents", fin_json::Value(std::int64_t{-10'001}), stamp(11, 2)),
       Op::set("txn", "t:1", "splits", fin_json::Value(std::move(parts)), stamp(11, 3))}));
  const auto report = pass(home.b);
  EXPECT_EQ(report.files_read, 1u);
  EXPECT_THAT(report.problems,
              ::testing::Contains(fmt::format(
                  "A change in a partner file ({}/1) was not applied: txn.splits of the line "
                  "(2026-03-02, Checking, -$100.01): a list of more than 10000 parts, more than a "
                  "split may have.",
                  home.a.id)));
  EXPECT_EQ(count(b(), "SELECT count(*) FROM txn WHERE cents = -10001"), 1);
  EXPECT_EQ(count(b(), "SELECT count(*) FROM split"), 0);
}

// --- Temporary files of writes that never finished ---------------------------------------------

TEST_F(SyncReaderTest, AComputersOwnStaleTemporaryFilesGo) {
  ASSERT_TRUE(a().set_sync_recording(true).has_value());
  const auto dir = own_dir(home.a);
  fs::create_directories(dir);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto put = [&](const std::string& name, bool stale) {
    write_text(dir / name, "QVH1 cut short");
    if (stale) fs::last_write_time(dir / name, old);
  };
  put(".snap-000009.qvh.tmp", true);
  put(".000007.qvh.tmp", true);
  put(".join.qvj.tmp", true);
  put(".000008.qvh.tmp", false);     // written a moment ago: maybe by a write still going on
  put(".notes.txt.tmp", true);       // not a name this computer writes
  put("snap-000009.qvh.tmp", true);  // nor this
  fs::create_directories(dir / ".000006.qvh.tmp");
  fs::last_write_time(dir / ".000006.qvh.tmp", old);
  // The partner's are the partner's to remove.
  fs::create_directories(copy_of(home.b, home.a));
  write_text(copy_of(home.b, home.a) / ".000003.qvh.tmp", "QVH1");
  fs::last_write_time(copy_of(home.b, home.a) / ".000003.qvh.tmp", old);

  change_on_a("One");
  pass(home.a);
  EXPECT_FALSE(fs::exists(dir / ".snap-000009.qvh.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".000007.qvh.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".join.qvj.tmp"));
  EXPECT_TRUE(fs::exists(dir / ".000008.qvh.tmp"));
  EXPECT_TRUE(fs::exists(dir / ".notes.txt.tmp"));
  EXPECT_TRUE(fs::exists(dir / "snap-000009.qvh.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / ".000006.qvh.tmp"));
  EXPECT_TRUE(fs::exists(copy_of(home.b, home.a) / ".000003.qvh.tmp"));
  EXPECT_TRUE(fs::exists(dir / "000001.qvh"));
}

}  // namespace
}  // namespace fin_app
