#pragma once

// What a pass sends: this computer's changes, collected from the outbox a file's worth at a time
// under the sharing rules, stamped and recorded (Sender; App::collect_outgoing_ops), and the
// bound of one change file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fin_app/sync/sync_ground.h"
#include "fin_app/sync/sync_privacy.h"
#include "fin_db/sync_apply.h"
#include "fin_json/value.h"
#include "fin_sync/records.h"

namespace fin_sync {
struct Clock;
}  // namespace fin_sync

namespace fin_app {

class App;

// How much one change file holds at most, give or take a few thousand lines' changes: so many
// changes, or about so many bytes of them. A pass with more to send writes several files in turn,
// each collected once the one before is written, so that it holds one file's changes at a time.
inline constexpr std::size_t kFileChanges = 100'000;
inline constexpr std::size_t kFileBytes = std::size_t{24} << 20;

}  // namespace fin_app

namespace fin_app::sync {

// Tests make a pass split into files early: while one lives, every change file holds at most
// this much (one at a time).
class FileBoundForTests {
 public:
  explicit FileBoundForTests(std::size_t changes, std::size_t bytes = SIZE_MAX);
  FileBoundForTests(const FileBoundForTests&) = delete;
  FileBoundForTests& operator=(const FileBoundForTests&) = delete;
  ~FileBoundForTests();

 private:
  std::size_t changes_;
  std::size_t bytes_;
};

// The stamp and value last exchanged of each field, by table, gid and field.
struct Agreed {
  fin_sync::Hlc at;
  fin_json::Value value;
};
using AgreedStates = std::map<std::tuple<std::string, std::string, std::string>, Agreed>;

// The changes this computer sends, a file's worth at a time. The outbox is read once, in one
// scan, and its rows are taken piece by piece under the sharing rules; each piece is stamped and
// recorded, and the outbox rows it stands for are trimmed, in one transaction, so that a failure
// leaves that piece's rows for the next pass. The shared settings go with the first piece.
class Sender {
 public:
  Sender(App& app, std::uint64_t now, sync_privacy::PieceBound bound)
      : app_(app), now_(now), bound_(bound) {}

  // The next piece's changes, collected in a transaction of its own (inside the caller's when it
  // has one); none once everything went.
  std::expected<std::vector<fin_sync::Op>, std::string> next();
  // The same in the caller's write transaction, which it must commit (or drop) itself. Nothing
  // else is nested in it: a savepoint would make the store keep the first copy of every page the
  // piece changes, and each statement after that costs as much as all of them.
  std::expected<std::vector<fin_sync::Op>, std::string> collect();
  [[nodiscard]] bool done() const { return done_; }

  // After the App was let go between files: when another command added to the outbox meanwhile,
  // what is left of it is read anew (and sent as a pass would, the settings and accounts first).
  std::expected<void, std::string> after_break();

 private:
  // The first piece of the outbox read: the shared settings, and the rows to take.
  std::expected<bool, std::string> read_outbox(fin_sync::Clock& clock, std::vector<fin_sync::Op>& ops);
  // The newest stamp kept of any field.
  std::expected<std::optional<fin_sync::Hlc>, std::string> newest_kept();
  // One field change: stamped above what is kept of the field (and, for a row, its delete
  // stamp), recorded, and added to the changes. A row's state is `kept`, and what is recorded
  // of it goes to `writes`; a setting's is read and written in the store. A part of a setting
  // is stamped when the edit that made it was (`made_ms`), not when it is sent.
  std::expected<void, std::string> set_change(const std::string& table, const std::string& gid,
                                              const std::string& field,
                                              const fin_json::Value& value, fin_sync::Clock& clock,
                                              fin_db::sync_apply::KeptRow* kept,
                                              std::vector<fin_sync::Op>& ops,
                                              std::optional<std::uint64_t> made_ms = {});

  // The text of a first value's stamp, of which a device has two: made once a pass.
  const std::string& first_stamp_text(const fin_sync::Hlc& stamp) {
    auto& known = first_stamps_[stamp.n == 0 ? 0 : 1];
    if (!known || known->first != stamp) known.emplace(stamp, sync::hlc_text(stamp));
    return known->second;
  }

  App& app_;
  std::uint64_t now_;
  sync_privacy::PieceBound bound_;
  AgreedStates agreed_;
  bool agreed_taken_ = false;
  std::optional<sync_privacy::OutgoingRows> rows_;
  std::int64_t max_seq_ = 0;
  std::optional<fin_sync::Hlc> newest_;
  bool newest_read_ = false;
  bool done_ = false;
  bool keep_ = false;  // whether what the last collect() wrote is to be kept
  std::vector<fin_db::sync_apply::FieldWrite> writes_;
  std::array<std::optional<std::pair<fin_sync::Hlc, std::string>>, 2> first_stamps_;
};

// The bound of a change file as a piece of the outgoing rows: kFileChanges and kFileBytes, or
// what a test set (FileBoundForTests).
[[nodiscard]] sync_privacy::PieceBound file_bound();

}  // namespace fin_app::sync
