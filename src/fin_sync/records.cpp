#include "fin_sync/records.h"

#include <limits>
#include <utility>

#include "fin_sync/records_json.h"

namespace fin_sync {

namespace {

template <class T>
[[nodiscard]] std::expected<T, std::string> read_text(std::string_view text) {
  auto read = fin_json::json_from_text<T>(text);
  if (!read) return std::unexpected(fin_json::json_error_text(read.error()));
  return std::move(*read);
}

template <class T>
[[nodiscard]] std::expected<T, std::string> read_bytes(std::span<const std::uint8_t> bytes) {
  return read_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// --- Hlc --------------------------------------------------------------------------------------

std::strong_ordering Hlc::cmp(const Hlc& a, const Hlc& b) {
  if (auto order = a.ms <=> b.ms; order != 0) return order;
  if (auto order = a.n <=> b.n; order != 0) return order;
  // std::string compares its chars as unsigned bytes, a prefix first.
  return a.dev.compare(b.dev) <=> 0;
}

void Hlc::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Hlc>::write(writer, *this);
}

std::expected<Hlc, std::string> Hlc::read_json(std::string_view text) {
  return read_text<Hlc>(text);
}

// --- Clock ------------------------------------------------------------------------------------

Clock Clock::new_(std::string device) {
  return Clock{Hlc{0, 0, std::move(device)}};
}

Hlc Clock::tick(std::uint64_t now) {
  if (now > last.ms) {
    last.ms = now;
    last.n = 0;
  } else if (last.n < std::numeric_limits<std::uint32_t>::max()) {
    ++last.n;
  }
  return last;
}

void Clock::observe(const Hlc& stamp, std::uint64_t now) {
  const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - kObserveLimitMs
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + kObserveLimitMs;
  if (stamp.ms > limit) return;
  if (stamp.ms == last.ms) {
    if (stamp.n > last.n) last.n = stamp.n;
  } else if (stamp.ms > last.ms) {
    last.ms = stamp.ms;
    last.n = stamp.n;
  }
}

void Clock::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Clock>::write(writer, *this);
}

std::expected<Clock, std::string> Clock::read_json(std::string_view text) {
  return read_text<Clock>(text);
}

// --- Op ---------------------------------------------------------------------------------------

Op Op::set(std::string table, std::string gid, std::string field, fin_json::Value value, Hlc at) {
  Op op;
  op.table = std::move(table);
  op.gid = std::move(gid);
  op.kind = OpKind::set;
  op.field = std::move(field);
  op.value = std::move(value);
  op.at = std::move(at);
  return op;
}

Op Op::delete_(std::string table, std::string gid, Hlc at) {
  Op op;
  op.table = std::move(table);
  op.gid = std::move(gid);
  op.kind = OpKind::delete_;
  op.at = std::move(at);
  return op;
}

Op Op::with_base(std::optional<Hlc> stamp) const& {
  Op copy = *this;
  copy.base = std::move(stamp);
  return copy;
}

Op Op::with_base(std::optional<Hlc> stamp) && {
  base = std::move(stamp);
  return std::move(*this);
}

void Op::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Op>::write(writer, *this);
}

std::expected<Op, std::string> Op::read_json(std::string_view text) {
  return read_text<Op>(text);
}

void serialize_op_list(const std::vector<Op>& ops, fin_json::Writer& writer) {
  fin_json::Codec<std::vector<Op>>::write(writer, ops);
}

std::string op_list_to_json(const std::vector<Op>& ops) {
  return fin_json::json_to_text(ops);
}

std::expected<std::vector<Op>, std::string> read_op_list(std::string_view text) {
  return read_text<std::vector<Op>>(text);
}

// --- Batch, Invite, Join ----------------------------------------------------------------------

Batch Batch::new_(std::string household, std::string device, std::uint64_t seq,
                  std::vector<Op> ops) {
  Batch batch;
  batch.household = std::move(household);
  batch.device = std::move(device);
  batch.seq = seq;
  batch.ops = std::move(ops);
  return batch;
}

void Batch::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Batch>::write(writer, *this);
}

std::expected<Batch, std::string> Batch::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Batch>(bytes);
}

void Invite::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Invite>::write(writer, *this);
}

std::expected<Invite, std::string> Invite::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Invite>(bytes);
}

void Join::write_json(fin_json::Writer& writer) const {
  fin_json::Codec<Join>::write(writer, *this);
}

std::expected<Join, std::string> Join::from_slice(std::span<const std::uint8_t> bytes) {
  return read_bytes<Join>(bytes);
}

}  // namespace fin_sync
