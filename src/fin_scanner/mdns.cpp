/*
 * Browses for services with multicast DNS questions over IPv4 and turns the answers into events.
 * start_querier opens the sockets and builds a Querier, whose one thread loops in run: wait, read
 * and decode packets, store records, resolve services, then send what is due. A pointer record
 * creates an instance, follow-up questions ask for its missing records, and the result goes to the
 * Receiver of its browse. Browses, instances and record caches are shared with callers under
 * mutex_. Incoming messages pass through Reader, outgoing ones through the put functions.
 */
#include "fin_scanner/mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "fin_core/text.h"
#include "fin_scanner/fd.h"

namespace fin_scanner::mdns {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLabel = 63;
// Counts length bytes and the closing zero as well as the labels: "a.local" takes 2 + 6 + 1 = 9.
constexpr std::size_t kMaxNameWire = 255;
constexpr int kMaxJumps = 16;
// What the names of one message may take written out in full. Compression lets a 64 KiB packet
// name a 255-byte name ten thousand times over (tens of megabytes of labels to build); real
// answers stay far below this.
constexpr std::size_t kMaxNamesWire = 128 * 1024;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kTopBit = 0x8000;
constexpr std::uint16_t kMdnsPort = 5353;
constexpr Ipv4 kMdnsGroup{224, 0, 0, 251};

// What one querier keeps, whatever the network sends.
constexpr std::size_t kMaxInstances = 256;
constexpr std::size_t kMaxCached = 512;
constexpr std::size_t kMaxAddresses = 16;
// Packets beyond this stay in the socket, so the next poll returns at once and they are read after
// the due queries have been handled.
constexpr int kPacketsPerWake = 64;

std::string error_text(int error) {
  return std::system_category().message(error);
}

// Makes the key for the record caches. Lower-casing matches names the way same_name does, and the
// escapes from name_text keep the single label "a.b" (key "a\.b.") apart from the two labels "a"
// and "b" (key "a.b.").
std::string key_of(const Name& name) {
  return fin_core::text::ascii_lowercase(name_text(name));
}

// --- Reading ------------------------------------------------------------------------------------

class Reader {
 public:
  // Walks one message front to back without owning its bytes. pos_ never exceeds bytes_.size(),
  // which keeps the subtractions below from wrapping. A failed read may leave pos_ or the output
  // half changed, so callers give up the whole message.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t pos() const { return pos_; }
  [[nodiscard]] bool at_end() const { return pos_ == bytes_.size(); }

  bool u8(std::uint8_t& out) {
    if (pos_ + 1 > bytes_.size()) return false;
    out = bytes_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (pos_ + 2 > bytes_.size()) return false;
    // Network order, high byte first: 0x14 0xE9 gives 5353.
    out = static_cast<std::uint16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t high = 0;
    std::uint16_t low = 0;
    if (!u16(high) || !u16(low)) return false;
    out = (static_cast<std::uint32_t>(high) << 16) | low;
    return true;
  }
  bool bytes(std::size_t count, std::string& out) {
    if (count > bytes_.size() - pos_) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), count);
    pos_ += count;
    return true;
  }
  template <std::size_t N>
  bool array(std::array<std::uint8_t, N>& out) {
    if (N > bytes_.size() - pos_) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), N, out.begin());
    pos_ += N;
    return true;
  }

  // A name at the current position. A pointer must lead to bytes before the run of labels it
  // ends, so every jump goes strictly backwards and no chain can loop.
  bool name(Name& out) {
    out.clear();
    std::size_t at = pos_;
    std::size_t run_start = pos_;
    std::size_t wire = 1;
    int jumps = 0;
    bool jumped = false;
    for (;;) {
      if (at >= bytes_.size()) return false;
      const std::uint8_t length = bytes_[at];
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) return false;
        // The low six bits of the first byte and all of the second form an offset from the message
        // start: 0xC1 0x05 leads to 261.
        const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | bytes_[at + 1];
        // The limit is run_start, not at: a pointer into its own run of labels would read them
        // again. The seventeenth jump fails as well.
        if (target >= run_start || ++jumps > kMaxJumps) return false;
        // Only the first pointer sets pos_, since reading goes on after its two bytes wherever the
        // name itself leads.
        if (!jumped) pos_ = at + 2;
        jumped = true;
        at = target;
        run_start = target;
        continue;
      }
      if ((length & 0xC0) != 0) return false;  // the extended label forms are not used
      if (length == 0) {
        // Charged at the written-out size once the name is whole, so a two-byte pointer to a long
        // name still costs the full length.
        if (wire > names_left_) return false;
        names_left_ -= wire;
        if (!jumped) pos_ = at + 1;
        return true;
      }
      wire += length + 1u;
      if (wire > kMaxNameWire || at + 1 + length > bytes_.size()) return false;
      out.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
      at += 1 + length;
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  // Shared by all names of the message and not refilled: 131072 bytes pay for 514 names of 255
  // bytes, and one more such name fails.
  std::size_t names_left_ = kMaxNamesWire;
};

bool read_question(Reader& r, Question& out) {
  std::uint16_t klass = 0;
  if (!r.name(out.name) || !r.u16(out.type) || !r.u16(klass)) return false;
  out.unicast_response = (klass & kTopBit) != 0;
  return true;
}

// Reads the data by record type and insists that it stops exactly at end. An A record with a
// stated length of 6 fails, since the array read stops after 4 bytes. A compressed name may jump
// elsewhere, yet the position ends up just after its pointer.
bool read_data(Reader& r, std::uint16_t type, std::size_t end, RecordData& out) {
  switch (type) {
    case kTypeA: {
      Ipv4 address{};
      if (!r.array(address)) return false;
      out = address;
      break;
    }
    case kTypeAaaa: {
      Ipv6 address{};
      if (!r.array(address)) return false;
      out = address;
      break;
    }
    case kTypePtr: {
      Name target;
      if (!r.name(target)) return false;
      out = std::move(target);
      break;
    }
    case kTypeSrv: {
      Srv srv;
      if (!r.u16(srv.priority) || !r.u16(srv.weight) || !r.u16(srv.port) || !r.name(srv.target)) {
        return false;
      }
      out = std::move(srv);
      break;
    }
    case kTypeTxt: {
      Txt txt;
      // A string may run past end into the next record here; the check at the bottom then refuses
      // it. Data of length 0 gives an empty list.
      while (r.pos() < end) {
        std::uint8_t length = 0;
        std::string text;
        if (!r.u8(length) || !r.bytes(length, text)) return false;
        txt.strings.push_back(std::move(text));
      }
      out = std::move(txt);
      break;
    }
    default: {
      std::string skipped;
      // Other types are stepped over so that the records after them can still be read. The
      // subtraction cannot wrap, because read_record made end by adding the length to this
      // position.
      if (!r.bytes(end - r.pos(), skipped)) return false;
      out = OtherData{};
      break;
    }
  }
  return r.pos() == end;
}

bool read_record(Reader& r, std::size_t message_size, Record& out) {
  std::uint16_t klass = 0;
  std::uint16_t length = 0;
  if (!r.name(out.name) || !r.u16(out.type) || !r.u16(klass) || !r.u32(out.ttl) || !r.u16(length)) {
    return false;
  }
  // In a record the top bit is the cache-flush mark and not part of the class: 0x8001 becomes 1,
  // which take compares with kClassIn.
  out.klass = static_cast<std::uint16_t>(klass & ~kTopBit);
  if (length > message_size - r.pos()) return false;
  return read_data(r, out.type, r.pos() + length, out.data);
}

// --- Writing ------------------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

void put_name(std::vector<std::uint8_t>& out, const Name& name) {
  for (const std::string& label : name) {
    // Cuts at 63 because a larger length would spill into the top two bits, which mark pointers.
    // An empty label would write the closing zero early; name_from_text makes none.
    const std::size_t length = std::min(label.size(), kMaxLabel);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
  }
  out.push_back(0);
}

// Writes only the data bytes; the caller puts their length in front. Names are written in full,
// without compression. OtherData matches no branch and writes nothing, which gives a length of 0.
void put_data(std::vector<std::uint8_t>& out, const RecordData& data) {
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Name>) {
          put_name(out, d);
        } else if constexpr (std::is_same_v<D, Srv>) {
          put16(out, d.priority);
          put16(out, d.weight);
          put16(out, d.port);
          put_name(out, d.target);
        } else if constexpr (std::is_same_v<D, Txt>) {
          for (const std::string& s : d.strings) {
            const std::size_t length = std::min<std::size_t>(s.size(), 255);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length));
          }
        } else if constexpr (std::is_same_v<D, Ipv4> || std::is_same_v<D, Ipv6>) {
          out.insert(out.end(), d.begin(), d.end());
        }
      },
      data);
}

// --- The querier --------------------------------------------------------------------------------

// One IPv4 address of an interface. An interface with several addresses is joined and sent on
// through its first one only (`first`); all of them count when a sender is checked.
struct Interface {
  Ipv4 address{};
  Ipv4 netmask{};
  bool first = true;
};

in_addr to_in_addr(const Ipv4& a) {
  in_addr out{};
  // Both sides hold the bytes in network order, so a plain copy is right and htonl would swap
  // them.
  std::memcpy(&out.s_addr, a.data(), 4);
  return out;
}

Ipv4 from_in_addr(const in_addr& a) {
  Ipv4 out{};
  std::memcpy(out.data(), &a.s_addr, 4);
  return out;
}

sockaddr_in socket_address(const Endpoint& e) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_addr = to_in_addr(e.address);
  out.sin_port = htons(e.port);
  return out;
}

// Lists the IPv4 addresses of interfaces that are up, can multicast and are not loopback. A failed
// getifaddrs gives an empty list, which start_querier reports as an error.
std::vector<Interface> multicast_interfaces() {
  std::vector<Interface> found;
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = i->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    Interface iface;
    // Tested before the name is added below, or an entry would find itself and none would be
    // first. getifaddrs gives one entry per address, so a name can come back.
    iface.first =
        std::ranges::none_of(names, [&](const std::string& n) { return n == i->ifa_name; });
    names.emplace_back(i->ifa_name);
    iface.address = from_in_addr(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (i->ifa_netmask != nullptr) {
      iface.netmask = from_in_addr(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
    }
    found.push_back(iface);
  }
  ::freeifaddrs(list);
  return found;
}

bool on_network(const Interface& iface, const Ipv4& address) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Compares only the bits the mask selects: with a mask byte of 240, 20 and 30 both give 16 and
    // match, while 35 gives 32 and does not.
    if ((iface.address[i] & iface.netmask[i]) != (address[i] & iface.netmask[i])) return false;
  }
  return true;
}

using detail::Fd;

std::expected<Fd, std::string> bound_socket(const Endpoint& at, bool share) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(error_text(errno));
  if (share) {
    // Has to be set before bind to count. It lets this socket hold port 5353 next to other
    // programs on the computer that set the same option.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  const sockaddr_in address = socket_address(at);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(error_text(errno));
  }
  return fd;
}

struct Browsed {
  Name type;
  std::shared_ptr<Receiver> receiver;
  // The clock's zero time, so a new browse is due at once.
  Clock::time_point next_query{};
};

// One service named by a pointer record. It shares the Receiver of its browse, starts unresolved
// and is reported as resolved once; after that no more questions are asked for it.
struct Instance {
  Name name;
  Name type;
  std::shared_ptr<Receiver> receiver;
  Clock::time_point first_seen{};
  std::optional<Clock::time_point> last_follow_up;
  bool resolved = false;
};

class Querier final : public MdnsBrowser {
 public:
  // Callers enter through browse, stop_browse and shutdown, and the rest runs on thread_. mutex_
  // guards the members declared after it; settings, descriptors and interfaces stay as set here
  // and are read without it. Where two locks are held, mutex_ is taken first and the Receiver's
  // own second.
  Querier(QuerierSettings settings, Fd socket, bool shared_port, Fd wake,
          std::vector<Interface> interfaces)
      : settings_(std::move(settings)),
        on_shared_port_(shared_port),
        socket_(std::move(socket)),
        wake_(std::move(wake)),
        interfaces_(std::move(interfaces)) {
    // Started in the body, when mutex_ and the caches, which are declared after thread_, already
    // exist; run uses them straight away.
    thread_ = std::thread([this] { run(); });
  }
  ~Querier() override { (void)shutdown(); }
  Querier(const Querier&) = delete;
  Querier& operator=(const Querier&) = delete;

  std::expected<std::shared_ptr<Receiver>, std::string> browse(std::string_view type) override {
    auto name = name_from_text(type);
    // Both "" and "." parse to the empty name, which names no type.
    if (!name || name->empty()) return std::unexpected(std::string("not a service type name"));
    std::shared_ptr<Receiver> receiver;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return std::unexpected(std::string("the querier has stopped"));
      for (const Browsed& b : browsed_) {
        // One browse per type, compared without case, is what lets take_pointer stop at the first
        // match.
        if (same_name(b.type, *name)) return std::unexpected(std::string("already browsing"));
      }
      receiver = std::make_shared<Receiver>();
      // Queued before the thread can see the browse, so SearchStarted comes ahead of any
      // ServiceFound.
      receiver->push(SearchStarted{std::string(type)});
      browsed_.push_back({*name, receiver, Clock::time_point{}});
    }
    // Called after unlocking, so the thread can take mutex_ at once. Without it the first query
    // could wait for up to a whole query_interval.
    wake();
    return receiver;
  }

  std::expected<void, std::string> stop_browse(std::string_view type) override {
    auto name = name_from_text(type);
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find_if(
        browsed_, [&](const Browsed& b) { return name && same_name(b.type, *name); });
    if (it == browsed_.end()) return std::unexpected(std::string("not browsing that type"));
    it->receiver->push(SearchStopped{std::string(type)});
    // Uses it->type, so it must run before the browse is erased. The dropped services get no
    // ServiceRemoved event.
    std::erase_if(instances_, [&](const Instance& i) { return same_name(i.type, it->type); });
    browsed_.erase(it);
    return {};
  }

  std::expected<void, std::string> shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Ends a poll in progress, so the join need not wait for the timeout. A repeated call, such as
    // the one from the destructor, finds nothing to join.
    wake();
    if (thread_.joinable()) thread_.join();
    return {};
  }

 private:
  // Adds 1 to the eventfd counter, which stays readable until run reads it, so a wake sent just
  // before poll starts is not lost.
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      int timeout_ms = static_cast<int>(settings_.query_interval.count());
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // A moment already past gives a negative wait, which poll would take as waiting without
        // limit; the clamp turns it into 0.
        timeout_ms = static_cast<int>(std::clamp<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next_due() - Clock::now())
                .count(),
            0, timeout_ms));
      }
      // The wait happens without the lock, so browse and stop_browse are not held up by it.
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      ::poll(fds, 2, timeout_ms);
      if ((fds[1].revents & POLLIN) != 0) {
        // Reading sets the counter back to 0; otherwise each later poll would return at once.
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      // Packets are built under the lock and sent after it is released, so callers do not wait for
      // the socket.
      std::vector<std::vector<std::uint8_t>> outgoing;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        const auto now = Clock::now();
        if ((fds[0].revents & POLLIN) != 0) receive(buffer, now);
        queue_due(now, outgoing);
      }
      for (const auto& packet : outgoing) send(packet);
    }
  }

  // The earliest moment something is due: a browse's next query, or a follow-up or patience
  // moment of a service not yet resolved.
  Clock::time_point next_due() const {
    Clock::time_point due = Clock::now() + settings_.query_interval;
    for (const Browsed& b : browsed_) due = std::min(due, b.next_query);
    for (const Instance& i : instances_) {
      if (i.resolved) continue;
      due = std::min(due, i.last_follow_up ? *i.last_follow_up + settings_.query_interval
                                           : Clock::time_point{});
      // Patience matters only once a SRV record is known, because resolve can do nothing without a
      // host and port.
      if (srv_.contains(key_of(i.name)))
        due = std::min(due, i.first_seen + settings_.resolve_patience);
    }
    return due;
  }

  void receive(std::vector<std::uint8_t>& buffer, Clock::time_point now) {
    for (int n = 0; n < kPacketsPerWake; ++n) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const ssize_t got = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &from_size);
      if (got < 0) return;
      if (from_size != sizeof from || from.sin_family != AF_INET) continue;
      if (!trusted({from_in_addr(from.sin_addr), ntohs(from.sin_port)})) continue;
      auto message = decode({buffer.data(), static_cast<std::size_t>(got)});
      // An answer with another opcode is no mDNS answer (RFC 6762, 18.3).
      if (!message || !message->response || message->opcode != 0) continue;
      take(*message, now);
    }
  }

  // Answers are read only from the destinations asked, or from the interfaces' own networks:
  // a sender elsewhere could otherwise name any address as a scanner on this network.
  bool trusted(const Endpoint& sender) const {
    if (!settings_.destinations.empty()) {
      return std::ranges::find(settings_.destinations, sender) != settings_.destinations.end();
    }
    // A multicast answer comes from port 5353; any other source port is a legacy resolver or
    // a forgery, never a responder (RFC 6762, 6 and 11).
    if (sender.port != kMdnsPort) return false;
    return std::ranges::any_of(interfaces_,
                               [&](const Interface& i) { return on_network(i, sender.address); });
  }

  // Stores the records of one message first and resolves afterwards, so their order does not
  // matter: an address may come before the SRV record that names its host.
  void take(const Message& message, Clock::time_point now) {
    for (const Record& r : message.answers) {
      if (r.klass != kClassIn) continue;
      const std::string key = key_of(r.name);
      if (const auto* target = std::get_if<Name>(&r.data); target && r.type == kTypePtr) {
        take_pointer(r, *target, now);
      } else if (const auto* srv = std::get_if<Srv>(&r.data)) {
        if (under_browsed_type(r.name)) keep(srv_, key, r.ttl, *srv);
      } else if (const auto* txt = std::get_if<Txt>(&r.data)) {
        if (under_browsed_type(r.name)) keep(txt_, key, r.ttl, *txt);
      } else if (const auto* a = std::get_if<Ipv4>(&r.data)) {
        // Addresses are kept for any host, as the SRV record naming it may still be to come.
        take_address(key, r.ttl, *a);
      } else if (std::holds_alternative<Ipv6>(r.data) && r.ttl != 0 &&
                 (ipv6_hosts_.size() < kMaxCached)) {
        // Only the host's name is kept: an IPv6 address lets a service count as complete, but
        // resolve hands out IPv4 addresses alone.
        ipv6_hosts_.insert(key);
      }
    }
    for (Instance& i : instances_) {
      if (!i.resolved && complete(i)) resolve(i);
    }
  }

  // A service of a type is named one label before the type's own name.
  static bool is_service_of(const Name& name, const Name& type) {
    // The size test comes first and also guards begin() + 1: an empty name has size 0, which
    // cannot equal type.size() + 1.
    return name.size() == type.size() + 1 && same_name(Name(name.begin() + 1, name.end()), type);
  }
  // Service records are kept only for services of the browsed types.
  bool under_browsed_type(const Name& name) const {
    return std::ranges::any_of(browsed_,
                               [&](const Browsed& b) { return is_service_of(name, b.type); });
  }

  void take_pointer(const Record& r, const Name& target, Clock::time_point now) {
    for (const Browsed& b : browsed_) {
      if (!same_name(r.name, b.type)) continue;
      // A service of the type is one label before the type's own name.
      if (!is_service_of(target, b.type)) return;
      const auto it = std::ranges::find_if(
          instances_, [&](const Instance& i) { return same_name(i.name, target); });
      // A lifetime of 0 is a goodbye: the service is dropped, and ServiceRemoved is sent only if
      // it was in the list.
      if (r.ttl == 0) {
        if (it != instances_.end()) {
          b.receiver->push(ServiceRemoved{name_text(b.type), name_text(target)});
          instances_.erase(it);
        }
        return;
      }
      // Repeated answers end here, so a service in the list is announced as found once; at 256
      // services new ones are ignored.
      if (it != instances_.end() || instances_.size() >= kMaxInstances) return;
      instances_.push_back({target, b.type, b.receiver, now, std::nullopt, false});
      b.receiver->push(ServiceFound{name_text(b.type), name_text(target)});
      return;
    }
  }

  template <class T>
  void keep(std::map<std::string, T>& cache, const std::string& key, std::uint32_t ttl,
            const T& value) {
    if (ttl == 0) {
      // Below, a full cache still takes new values for names it holds and refuses only new names.
      cache.erase(key);
    } else if (cache.size() < kMaxCached || cache.contains(key)) {
      cache.insert_or_assign(key, value);
    }
  }

  void take_address(const std::string& key, std::uint32_t ttl, const Ipv4& address) {
    if (ttl == 0) {
      // The host stays in the map even with no addresses left, which is why has_address also tests
      // for an empty list.
      if (auto it = a_.find(key); it != a_.end()) std::erase(it->second, address);
      return;
    }
    if (a_.size() >= kMaxCached && !a_.contains(key)) return;
    auto& addresses = a_[key];
    if (addresses.size() < kMaxAddresses &&
        std::ranges::find(addresses, address) == addresses.end()) {
      addresses.push_back(address);
    }
  }

  const Srv* srv_of(const Instance& i) const {
    const auto it = srv_.find(key_of(i.name));
    return it == srv_.end() ? nullptr : &it->second;
  }

  bool has_address(const Name& host) const {
    const std::string key = key_of(host);
    const auto it = a_.find(key);
    return (it != a_.end() && !it->second.empty()) || ipv6_hosts_.contains(key);
  }

  bool complete(const Instance& i) const {
    const Srv* srv = srv_of(i);
    return srv != nullptr && txt_.contains(key_of(i.name)) && has_address(srv->target);
  }

  void resolve(Instance& i) {
    const Srv* srv = srv_of(i);
    if (srv == nullptr) return;
    ResolvedService service;
    service.full_name = name_text(i.name);
    service.host_name = name_text(srv->target);
    service.port = srv->port;
    // When patience runs out first, the addresses and the TXT record may be missing; the service
    // is then reported without them.
    if (const auto a = a_.find(key_of(srv->target)); a != a_.end()) service.ipv4 = a->second;
    if (const auto t = txt_.find(key_of(i.name)); t != txt_.end()) {
      service.txt = txt_properties(t->second);
    }
    i.resolved = true;
    i.receiver->push(ServiceResolved{std::move(service)});
  }

  Message query(std::vector<Question> questions) const {
    Message m;
    m.questions = std::move(questions);
    return m;
  }

  Question question(const Name& name, std::uint16_t type) const {
    // Off port 5353 the answer must come straight back to this socket.
    return {name, type, !on_shared_port_};
  }

  void queue_due(Clock::time_point now, std::vector<std::vector<std::uint8_t>>& outgoing) {
    for (Browsed& b : browsed_) {
      if (now < b.next_query) continue;
      outgoing.push_back(encode(query({question(b.type, kTypePtr)})));
      // Counted from now and not from the missed moment, so a delay causes no burst of queries.
      b.next_query = now + settings_.query_interval;
    }
    for (Instance& i : instances_) {
      if (i.resolved) continue;
      const Srv* srv = srv_of(i);
      // Past its patience, a service with a SRV record is reported with what is known. One without
      // keeps being asked about.
      if (srv != nullptr && now >= i.first_seen + settings_.resolve_patience) {
        resolve(i);
        continue;
      }
      if (i.last_follow_up && now < *i.last_follow_up + settings_.query_interval) continue;
      std::vector<Question> asked;
      if (srv == nullptr) asked.push_back(question(i.name, kTypeSrv));
      if (!txt_.contains(key_of(i.name))) asked.push_back(question(i.name, kTypeTxt));
      if (srv != nullptr && !has_address(srv->target)) {
        // The host name comes from the SRV record, so while that is missing this question waits
        // for a later round.
        asked.push_back(question(srv->target, kTypeA));
      }
      i.last_follow_up = now;
      if (!asked.empty()) outgoing.push_back(encode(query(std::move(asked))));
    }
  }

  void send(const std::vector<std::uint8_t>& packet) const {
    auto send_to = [&](const Endpoint& to) {
      const sockaddr_in address = socket_address(to);
      (void)::sendto(socket_.get(), packet.data(), packet.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    if (!settings_.destinations.empty()) {
      for (const Endpoint& to : settings_.destinations) send_to(to);
      return;
    }
    for (const Interface& iface : interfaces_) {
      if (!iface.first) continue;
      // One socket serves all interfaces, so the outgoing one is switched before each send. Only
      // the querier's thread sends, so nothing changes it in between.
      const in_addr out = to_in_addr(iface.address);
      ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
      send_to({kMdnsGroup, kMdnsPort});
    }
  }

 private:
  const QuerierSettings settings_;
  const bool on_shared_port_;
  Fd socket_;
  Fd wake_;
  const std::vector<Interface> interfaces_;
  std::thread thread_;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Browsed> browsed_;
  std::vector<Instance> instances_;
  std::map<std::string, Srv> srv_;
  std::map<std::string, Txt> txt_;
  std::map<std::string, std::vector<Ipv4>> a_;
  std::set<std::string> ipv6_hosts_;
};

}  // namespace

// --- Names
// ----------------------------------------------------------------------------------------

std::string name_text(const Name& name) {
  if (name.empty()) return ".";
  std::string out;
  for (const std::string& label : name) {
    for (const char c : label) {
      // Escapes dots and backslashes inside a label so that name_from_text can split the text into
      // the same labels again: "a.b" and "c" become "a\.b.c.".
      if (c == '.' || c == '\\') out += '\\';
      out += c;
    }
    out += '.';
  }
  return out;
}

std::optional<Name> name_from_text(std::string_view text) {
  Name name;
  if (text == ".") return name;
  std::string label;
  std::size_t wire = 1;
  bool escaped = false;
  auto finish = [&]() -> bool {
    // Empty labels come from "a..b" or a leading dot; as a zero length they would end the name on
    // the wire.
    if (label.empty() || label.size() > kMaxLabel) return false;
    wire += label.size() + 1;
    if (wire > kMaxNameWire) return false;
    name.push_back(std::exchange(label, {}));
    return true;
  };
  for (const char c : text) {
    if (escaped) {
      label += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      if (!finish()) return std::nullopt;
    } else {
      label += c;
    }
  }
  if (escaped) return std::nullopt;
  // The final dot is optional: "a.b" and "a.b." give the same two labels.
  if (!label.empty() && !finish()) return std::nullopt;
  return name;
}

bool same_name(const Name& a, const Name& b) {
  return std::ranges::equal(a, b, [](const std::string& x, const std::string& y) {
    return fin_core::text::ascii_lowercase(x) == fin_core::text::ascii_lowercase(y);
  });
}

// --- Messages
// -------------------------------------------------------------------------------------

std::optional<Message> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  Message m;
  std::uint16_t flags = 0;
  std::uint16_t counts[4] = {};
  if (!r.u16(m.id) || !r.u16(flags)) return std::nullopt;
  for (std::uint16_t& count : counts) {
    if (!r.u16(count)) return std::nullopt;
  }
  m.response = (flags & kTopBit) != 0;
  m.opcode = static_cast<std::uint8_t>((flags >> 11) & 0xF);
  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    Question q;
    if (!read_question(r, q)) return std::nullopt;
    m.questions.push_back(std::move(q));
  }
  // Widened first, as three 16-bit counts can add up to 196605. Answer, authority and additional
  // records are read alike into one list.
  const std::uint32_t records = std::uint32_t{counts[1]} + counts[2] + counts[3];
  for (std::uint32_t i = 0; i < records; ++i) {
    Record record;
    if (!read_record(r, bytes.size(), record)) return std::nullopt;
    m.answers.push_back(std::move(record));
  }
  // Bytes left over mean that counts and content disagree, so the message is refused whole.
  if (!r.at_end()) return std::nullopt;
  return m;
}

std::vector<std::uint8_t> encode(const Message& message) {
  std::vector<std::uint8_t> out;
  put16(out, message.id);
  // A response is authoritative.
  put16(out, static_cast<std::uint16_t>((message.response ? 0x8400 : 0) |
                                        ((message.opcode & 0xF) << 11)));
  put16(out, static_cast<std::uint16_t>(message.questions.size()));
  put16(out, static_cast<std::uint16_t>(message.answers.size()));
  put16(out, 0);
  put16(out, 0);
  for (const Question& q : message.questions) {
    put_name(out, q.name);
    put16(out, q.type);
    put16(out, q.unicast_response ? kClassIn | kTopBit : kClassIn);
  }
  for (const Record& r : message.answers) {
    put_name(out, r.name);
    put16(out, r.type);
    put16(out, r.klass);
    put32(out, r.ttl);
    std::vector<std::uint8_t> data;
    // Built apart because the length has to go out before the data.
    put_data(data, r.data);
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::vector<TxtProperty> txt_properties(const Txt& txt) {
  std::vector<TxtProperty> properties;
  for (const std::string& s : txt.strings) {
    const std::size_t equals = s.find('=');
    if (s.empty() || equals == 0) continue;
    if (equals == std::string::npos) {
      properties.push_back({s, std::nullopt});
    } else {
      // Splits at the first '=' only: "a=b=c" gives the key "a" and the value "b=c". "a=" has an
      // empty value, while a bare "a" has none.
      properties.push_back({s.substr(0, equals), s.substr(equals + 1)});
    }
  }
  return properties;
}

// --- Receivers
// ------------------------------------------------------------------------------------

std::optional<Event> Receiver::try_recv() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void Receiver::push(Event event) {
  std::lock_guard lock(mutex_);
  // A full queue drops the new event and keeps the older ones, so a receiver that nobody reads
  // stays bounded.
  if (events_.size() < kCapacity) events_.push_back(std::move(event));
}

// --- Starting
// -------------------------------------------------------------------------------------

std::expected<std::unique_ptr<MdnsBrowser>, std::string> start_querier(QuerierSettings settings) {
  std::vector<Interface> interfaces;
  if (settings.destinations.empty()) {
    interfaces = multicast_interfaces();
    if (interfaces.empty()) {
      return std::unexpected(std::string("no network interface can send multicast"));
    }
  }
  bool shared_port = false;
  std::expected<Fd, std::string> socket = std::unexpected(std::string());
  if (settings.bind) {
    socket = bound_socket(*settings.bind, false);
    shared_port = settings.bind->port == kMdnsPort;
  } else {
    socket = bound_socket({Ipv4{}, kMdnsPort}, true);
    // Taken before the fallback, which binds whatever port is free. From such a port the questions
    // ask for a direct reply.
    shared_port = socket.has_value();
    if (!socket) socket = bound_socket({Ipv4{}, 0}, false);
  }
  if (!socket) return std::unexpected(std::move(socket).error());
  const int fd = socket->get();
  if (settings.destinations.empty()) {
    const int ttl = 255;  // what every multicast DNS packet carries
    const unsigned char loop = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    // Answers sent to the group go to port 5353, so joining is of use only when the socket holds
    // it.
    if (shared_port) {
      for (const Interface& iface : interfaces) {
        if (!iface.first) continue;
        ip_mreq join{};
        join.imr_multiaddr = to_in_addr(kMdnsGroup);
        join.imr_interface = to_in_addr(iface.address);
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
      }
    }
  }
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(error_text(errno));
  return std::make_unique<Querier>(std::move(settings), std::move(*socket), shared_port,
                                   std::move(wake), std::move(interfaces));
}

}  // namespace fin_scanner::mdns
