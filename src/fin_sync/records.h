#pragma once

// The records that travel between the computers of one household, and the hybrid logical clock
// that orders every change. Their JSON forms are a wire format: every computer of a household
// must write and read them byte for byte alike (see docs/household-sync-format.md).

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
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

  // Schema 1 and an empty read map.
  [[nodiscard]] static Batch new_(std::string household, std::string device, std::uint64_t seq,
                                  std::vector<Op> ops);

  void write_json(fin_json::Writer& writer) const;
  // The bytes of an opened file: one record, only white space after it.
  [[nodiscard]] static std::expected<Batch, std::string> from_slice(
      std::span<const std::uint8_t> bytes);

  bool operator==(const Batch&) const = default;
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
