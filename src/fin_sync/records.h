#pragma once

// The records that travel between the computers of one household, and the hybrid logical clock
// that orders every change. Their JSON forms are a wire format: every computer of a household
// must write and read them byte for byte alike (see docs/household-sync-format.md).

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/secret.h"
#include "fin_json/value.h"

namespace fin_json {
class Writer;
}  // namespace fin_json

namespace fin_sync {

// One stamp: {"ms", "n", "dev"}.
struct Hlc {
  std::uint64_t ms = 0;  // Unix milliseconds, or the larger value the clock had reached
  std::uint32_t n = 0;   // tells stamps of the same millisecond apart
  std::string dev;       // the device whose clock made it

  // ms, then n, then dev byte by byte (a prefix first).
  [[nodiscard]] static std::strong_ordering cmp(const Hlc& a, const Hlc& b);
  friend std::strong_ordering operator<=>(const Hlc& a, const Hlc& b) { return cmp(a, b); }
  bool operator==(const Hlc&) const = default;

  void write_json(fin_json::Writer& writer) const;
  // The JSON text write_json gives, byte for byte.
  [[nodiscard]] std::string json_text() const;
  [[nodiscard]] static std::expected<Hlc, std::string> read_json(std::string_view text);
};

// The clock of one device; last.dev is always that device's id.
struct Clock {
  Hlc last;

  // A clock at ms 0, n 0 for the device.
  [[nodiscard]] static Clock new_(std::string device);
  // The next stamp, which becomes last: now when the wall clock has moved past last.ms,
  // otherwise last.ms with n one higher (staying at its highest value once there).
  Hlc tick(std::uint64_t now);
  // Takes over a partner's stamp unless it is more than a day ahead of now, so that the next
  // tick is above it; last.dev never changes.
  void observe(const Hlc& stamp, std::uint64_t now);

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Clock, std::string> read_json(std::string_view text);

  bool operator==(const Clock&) const = default;
};

// How far ahead of this device's wall clock a partner's stamp may be and still move it.
inline constexpr std::uint64_t kObserveLimitMs = 86'400'000;

enum class OpKind : std::uint8_t { set, delete_ };

// One change: one field of one synced row set, or the row removed.
struct Op {
  std::uint32_t schema = 1;
  std::string table;  // "account", "txn", "document" or "setting"; readers take any text
  std::string gid;    // the row's global id, or the setting's key
  OpKind kind = OpKind::set;
  std::string field;        // empty in a delete
  fin_json::Value value;    // null in a delete
  Hlc at;                   // the stamp of this change
  std::optional<Hlc> base;  // the stamp the field carried here before; never in a delete

  [[nodiscard]] static Op set(std::string table, std::string gid, std::string field,
                              fin_json::Value value, Hlc at);
  [[nodiscard]] static Op delete_(std::string table, std::string gid, Hlc at);
  // The same change with its base replaced (none clears it).
  [[nodiscard]] Op with_base(std::optional<Hlc> base) const&;
  [[nodiscard]] Op with_base(std::optional<Hlc> base) &&;

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Op, std::string> read_json(std::string_view text);

  bool operator==(const Op&) const = default;
};

// A list of changes as a JSON array in list order ("[]" when empty): the setting "sync.unsent".
void serialize_op_list(const std::vector<Op>& ops, fin_json::Writer& writer);
[[nodiscard]] std::string op_list_to_json(const std::vector<Op>& ops);
// The first element that does not read fails the whole list.
[[nodiscard]] std::expected<std::vector<Op>, std::string> read_op_list(std::string_view text);

// The contents of one change file or snapshot.
struct Batch {
  std::uint32_t schema = 1;
  std::string household;  // the household id; "#snapshot" follows it in a snapshot
  std::string device;     // the writing device
  std::uint64_t seq = 0;  // the number in the writing device's series
  std::vector<Op> ops;
  std::map<std::string, std::uint64_t> read;  // partner device -> highest file applied
  // In a change file: how many numbers right below seq the writer passed over, because an entry
  // it didn't write held their names in its folder; none of those numbers is a file of the
  // writer's. 0 (not written) in a snapshot, in a file that passed over none, and in a file of
  // an earlier version, which tells nothing of them.
  std::uint64_t skipped = 0;
  // 1 when the writer sends the shared settings in parts as well (fin_sync::setting_parts): its
  // parts decide, and the settings' fields of the form an earlier version reads are passed over.
  // 0 (not written) in a batch of an earlier version, which sends the fields alone.
  std::uint32_t setting_parts = 0;

  // Schema 1, an empty read map and nothing skipped.
  [[nodiscard]] static Batch new_(std::string household, std::string device, std::uint64_t seq,
                                  std::vector<Op> ops);

  void write_json(fin_json::Writer& writer) const;
  // The bytes of an opened file: one record, only white space after it.
  [[nodiscard]] static std::expected<Batch, std::string> from_slice(
      std::span<const std::uint8_t> bytes);

  bool operator==(const Batch&) const = default;
};

// A Batch's JSON text made in parts, the same bytes as Batch::write_json gives for the batch
// whole: the head up to the opening of "ops", each change after it, then the tail with "read".
class BatchTextParts {
 public:
  [[nodiscard]] static std::string head(std::uint32_t schema, std::string_view household,
                                        std::string_view device, std::uint64_t seq);
  // Appends the next change's text to `out`, a comma before all but the first.
  void add(const Op& op, std::string& out);
  [[nodiscard]] static std::string tail(const std::map<std::string, std::uint64_t>& read,
                                        std::uint32_t setting_parts = 0);
  [[nodiscard]] std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// What a Batch read in parts holds besides its changes, which went one by one to the reader's
// sink; `ops` counts them.
struct BatchHead {
  std::uint32_t schema = 1;
  std::string household;
  std::string device;
  std::uint64_t seq = 0;
  std::map<std::string, std::uint64_t> read;
  std::uint64_t ops = 0;
  std::uint64_t skipped = 0;
  std::uint32_t setting_parts = 0;

  bool operator==(const BatchHead&) const = default;
};

// A change the reader passed over unread because its text is longer than a change may be: its
// length, and what its first bytes name of it (empty where they don't).
struct OversizedOp {
  std::string table;
  std::string gid;
  std::string field;
  std::uint64_t bytes = 0;

  bool operator==(const OversizedOp&) const = default;
};

// A change the reader didn't keep though it is no longer than a change may be: its text doesn't
// read as a change (named by nothing: `table` empty), or its value would cost more to hold than
// it may (named by what its text says of it).
struct UnkeptOp {
  std::string table;
  std::string gid;
  std::string field;
  std::string why;

  bool operator==(const UnkeptOp&) const = default;
};

// What a change's text says of it before its value is read: read from the text without a tree,
// whatever the order of its keys. Empty where the text doesn't say.
struct OpFront {
  std::uint64_t schema = 1;
  std::string table;
  std::string gid;
  std::string field;
  std::string_view value;  // the value's text as it stands in the change's
};

// How a partner's change file is read: a change that can't be kept goes to `unkept` and the read
// goes on; `check` (when given) tells from a change's front why its value can't be kept before
// any of it is read into a tree. What the values read hold beside their texts (the items of
// their lists and objects) is bounded by the bytes of the file read so far, so that no value of
// a file costs more than a small multiple of the file.
struct ChangeChecks {
  using Unkept = std::function<std::expected<void, std::string>(UnkeptOp&& op)>;
  using Check = std::function<std::optional<std::string>(const OpFront& front)>;
  Unkept unkept;
  Check check;
};

// Why a read in parts stopped: the text did not read as a Batch, or the sink refused a change
// (its own text).
struct BatchReadStop {
  std::string text;
  bool by_sink = false;
};

// Reads a Batch's JSON text given in parts of any size, as Batch::from_slice reads it whole (an
// object form only, keys in any order, unknown keys skipped, a known key twice refused, only
// white space after it), handing each change to the sink once it is read whole; without a sink
// the changes are counted and measured only, not read. What it keeps is
// the text of the value being read: a change (or other value) of more than `largest` bytes is
// refused, so that the memory a read takes is bounded whatever the text holds. With an
// `oversized` sink a change that long is passed over instead, its text let go as it is scanned
// (only its first bytes are kept, to name it), and handed to that sink; the read goes on. With
// ChangeChecks a change that doesn't read, or whose value can't be kept, is handed to their
// sink instead of failing the read (see ChangeChecks).
class BatchTextReader {
 public:
  using Sink = std::function<std::expected<void, std::string>(Op&& op)>;
  using OversizedSink = std::function<std::expected<void, std::string>(OversizedOp&& op)>;
  static constexpr std::size_t kLargestValue = std::size_t{64} << 20;

  explicit BatchTextReader(Sink sink, OversizedSink oversized = {},
                           std::size_t largest = kLargestValue, ChangeChecks checks = {});
  ~BatchTextReader();
  BatchTextReader(const BatchTextReader&) = delete;
  BatchTextReader& operator=(const BatchTextReader&) = delete;

  [[nodiscard]] std::expected<void, BatchReadStop> feed(std::span<const std::uint8_t> part);
  // Once the text is in whole.
  [[nodiscard]] std::expected<BatchHead, BatchReadStop> finish();

 private:
  struct State;
  [[nodiscard]] std::expected<void, BatchReadStop> advance(bool at_end);
  std::unique_ptr<State> state_;
};

// The invitation a device leaves in the household folder for a new partner.
struct Invite {
  std::string household;  // 16 lower-case hexadecimal digits
  // the household key, 64 lower-case hexadecimal digits
  fin_core::SecretText key;
  std::string device;      // the inviting device
  std::string device_key;  // its Ed25519 public key, 64 lower-case hexadecimal digits
  std::string made;        // the local date it was made, "%Y-%m-%d"

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Invite, std::string> from_slice(
      std::span<const std::uint8_t> bytes);

  bool operator==(const Invite&) const = default;
};

// The answer of the joining device.
struct Join {
  std::string household;
  std::string device;
  std::string device_key;

  void write_json(fin_json::Writer& writer) const;
  [[nodiscard]] static std::expected<Join, std::string> from_slice(
      std::span<const std::uint8_t> bytes);

  bool operator==(const Join&) const = default;
};

}  // namespace fin_sync
