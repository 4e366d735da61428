#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The free JSON value: what command arguments, MCP values and the "value" members of stored
// records are held in. Its number keeps the form the text had: an unsigned integer, a negative
// integer or a float. A signed integer of zero or more is held as unsigned, so the same number
// compares equal whichever integer type built it. Object members are kept in ascending byte
// order of their keys, each key once, so a value always writes the same text.
//
// A value takes 16 bytes: a scalar or a text of up to 14 bytes sits inside it, a longer text,
// an array or an object's members take one allocation of their own. An object's members lie in
// one block, in key order, each key of up to 15 bytes inside its member. A large text read
// into a value therefore takes about two and a half times its size, not the eight or nine
// times that a map node per member and a heap string per text took.
//
// Unlike an ordered map, adding or removing a member moves the members after it: a reference
// or iterator to a member lasts only until the next insertion into or erasure from its object.
// A value moved from is null.
//
// An array whose elements are all integers from 0 to 255 (a file's bytes sent by the page) is
// held compactly, one byte per element, when the reader makes it: a 25 MB file would otherwise
// take well over a gigabyte as elements. It is an array like any other: the first as_array()
// turns it into elements (so a value read that way from two threads needs the caller's lock,
// as any change does), and compact_bytes() hands the bytes to the byte-list codec without that.
namespace fin_json {

class Value;

namespace detail {

// A text too long to sit inside its holder: its length, then its bytes, in one allocation.
struct LongText {
  std::size_t size;

  [[nodiscard]] const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  [[nodiscard]] std::string_view view() const { return {data(), size}; }
  [[nodiscard]] static LongText* make(std::string_view text);
  static void release(LongText* text) noexcept;
};

}  // namespace detail

// A text held by a value or a key, as a view that lasts as long as its holder holds it. It
// turns into a std::string wherever one is asked for (a copy), so that code written against
// string members reads the same.
class Text : public std::string_view {
 public:
  using std::string_view::string_view;
  constexpr Text(std::string_view view) noexcept : std::string_view(view) {}  // NOLINT
  operator std::string() const { return std::string(data(), size()); }        // NOLINT
};

namespace detail {

// Copies up to 16 bytes into a zeroed 16-byte buffer without a call: short texts are copied
// for every key and string a reader makes.
inline void copy_short(unsigned char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = static_cast<unsigned char>(from[0]);
    to[n / 2] = static_cast<unsigned char>(from[n / 2]);
    to[n - 1] = static_cast<unsigned char>(from[n - 1]);
  }
}

// The 8 bytes at p as a number whose order is the bytes' order.
inline std::uint64_t ordered_word(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

}  // namespace detail

// The key of an object member: up to 15 bytes inside it (the rest zero, the size in the last
// byte), a longer one in a LongText. Two keys held inside compare as two words: the zero
// padding and the size at the end give exactly the byte order of the texts.
class MemberKey {
 public:
  MemberKey() noexcept { clear(); }
  explicit MemberKey(std::string_view text) { assign(text); }
  MemberKey(const MemberKey& other) {
    if (other.is_long()) {
      assign(other.view());
    } else {
      std::memcpy(raw_, other.raw_, sizeof raw_);
    }
  }
  MemberKey(MemberKey&& other) noexcept { take(other); }
  MemberKey& operator=(const MemberKey& other) {
    if (this != &other) {
      MemberKey copy(other);
      release();
      take(copy);
    }
    return *this;
  }
  MemberKey& operator=(MemberKey&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~MemberKey() { release(); }

  [[nodiscard]] std::string_view view() const noexcept {
    if (!is_long()) return {reinterpret_cast<const char*>(raw_), raw_[kSizeAt]};
    return long_text()->view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: a key is a text
  operator std::string() const { return std::string(view()); }   // NOLINT
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
  [[nodiscard]] bool empty() const noexcept { return view().empty(); }
  [[nodiscard]] const char* data() const noexcept { return view().data(); }

  [[nodiscard]] std::strong_ordering compare(const MemberKey& other) const noexcept {
    if (is_long() || other.is_long()) return view() <=> other.view();
    const std::uint64_t a = detail::ordered_word(raw_);
    const std::uint64_t b = detail::ordered_word(other.raw_);
    if (a != b) return a <=> b;
    return detail::ordered_word(raw_ + 8) <=> detail::ordered_word(other.raw_ + 8);
  }
  friend bool operator==(const MemberKey& a, const MemberKey& b) noexcept {
    if (a.is_long() || b.is_long()) return a.view() == b.view();
    return std::memcmp(a.raw_, b.raw_, sizeof a.raw_) == 0;
  }
  friend bool operator==(const MemberKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const MemberKey& a, const MemberKey& b) noexcept {
    return a.compare(b);
  }
  friend std::strong_ordering operator<=>(const MemberKey& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  static constexpr unsigned char kLong = 0xFF;
  static constexpr std::size_t kInline = 15;
  static constexpr std::size_t kSizeAt = 15;

  [[nodiscard]] bool is_long() const noexcept { return raw_[kSizeAt] == kLong; }
  [[nodiscard]] const detail::LongText* long_text() const noexcept {
    const detail::LongText* text;
    std::memcpy(&text, raw_, sizeof text);
    return text;
  }
  void clear() noexcept { std::memset(raw_, 0, sizeof raw_); }
  void assign(std::string_view text) {
    clear();
    if (text.size() <= kInline) {
      detail::copy_short(raw_, text.data(), text.size());
      raw_[kSizeAt] = static_cast<unsigned char>(text.size());
      return;
    }
    detail::LongText* made = detail::LongText::make(text);
    std::memcpy(raw_, &made, sizeof made);
    raw_[kSizeAt] = kLong;
  }
  void take(MemberKey& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.clear();
  }
  void release() noexcept {
    if (is_long()) detail::LongText::release(const_cast<detail::LongText*>(long_text()));
  }

  // Bytes 0 to 14: the key's bytes, zero after them; byte 15: their count, or kLong when
  // bytes 0 to 7 hold a LongText*.
  alignas(8) unsigned char raw_[16];
};

// The members of a JSON object in one block, in ascending byte order of their keys, each key
// once: the lookups and order of an ordered map, without a heap node per member.
class Object {
 public:
  using key_type = MemberKey;
  using mapped_type = Value;
  using value_type = std::pair<MemberKey, Value>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using size_type = std::size_t;

  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object() { release(); }

  // Members moved out of a range in the order they came, as a text gives them: put in key
  // order when they are not already, and of a repeated key the later one kept.
  [[nodiscard]] static Object from_members(value_type* first, value_type* last);

  [[nodiscard]] iterator begin() noexcept { return members(); }
  [[nodiscard]] iterator end() noexcept;
  [[nodiscard]] const_iterator begin() const noexcept { return members(); }
  [[nodiscard]] const_iterator end() const noexcept;
  [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
  [[nodiscard]] const_iterator cend() const noexcept { return end(); }
  [[nodiscard]] reverse_iterator rbegin() noexcept;
  [[nodiscard]] reverse_iterator rend() noexcept;
  [[nodiscard]] const_reverse_iterator rbegin() const noexcept;
  [[nodiscard]] const_reverse_iterator rend() const noexcept;

  [[nodiscard]] size_type size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  void reserve(size_type n);
  void clear() noexcept;

  [[nodiscard]] iterator lower_bound(std::string_view key);
  [[nodiscard]] const_iterator lower_bound(std::string_view key) const;
  [[nodiscard]] iterator find(std::string_view key);
  [[nodiscard]] const_iterator find(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != end(); }
  [[nodiscard]] size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range, as a map's at() does.
  [[nodiscard]] Value& at(std::string_view key);
  [[nodiscard]] const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key);

  // Adds the member unless the key is there; the member of the key either way.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args);
  template <class K, class... Args>
  std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
    return try_emplace(std::string_view(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(value_type member);
  template <class M>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, M&& value);
  // The hint is only a hint: the member goes where its key belongs.
  template <class K, class... Args>
  iterator emplace_hint(const_iterator /*hint*/, K&& key, Args&&... args) {
    return try_emplace(std::string_view(key), std::forward<Args>(args)...).first;
  }

  iterator erase(const_iterator it);
  iterator erase(const_iterator first, const_iterator last);
  size_type erase(std::string_view key);

  bool operator==(const Object& other) const;

 private:
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
  };

  [[nodiscard]] value_type* members() const noexcept {
    return block_ == nullptr ? nullptr : reinterpret_cast<value_type*>(block_ + 1);
  }
  // A new member of the key at pos (a null value), the later ones moved up.
  iterator insert_at(const_iterator pos, std::string_view key, Value&& value);
  void release() noexcept;

  Header* block_ = nullptr;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = fin_json::Object;
  using Bytes = std::vector<std::uint8_t>;

  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // 0 to 2^64-1
    negative_integer,  // below 0, down to -2^63
    floating,
    string,
    array,
    object,
  };

  Value() noexcept { set_tag(Tag::null); }
  Value(std::nullptr_t) noexcept { set_tag(Tag::null); }
  Value(bool b) noexcept { set_scalar(Tag::boolean, b); }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      Value(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        set_scalar(Tag::negative_integer, static_cast<std::int64_t>(i));
        return;
      }
    }
    set_scalar(Tag::unsigned_integer, static_cast<std::uint64_t>(i));
  }
  Value(double d) noexcept { set_scalar(Tag::floating, d); }
  Value(std::string_view s) { set_text(s); }
  Value(const std::string& s) { set_text(s); }
  Value(const char* s) { set_text(s); }
  Value(Array a);
  Value(Object o) noexcept {
    new (raw_) Object(std::move(o));
    set_tag(Tag::object);
  }

  Value(const Value& other);
  Value(Value&& other) noexcept { take(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    // Taken out first: the value moved in may be held inside this one.
    Value moved(std::move(other));
    release();
    take(moved);
    return *this;
  }
  ~Value() { release(); }

  [[nodiscard]] static Value array() { return Value(Array{}); }
  // The compact form of an array of these bytes as integers.
  [[nodiscard]] static Value byte_array(Bytes bytes);
  [[nodiscard]] static Value object() { return Value(Object{}); }

  [[nodiscard]] Kind kind() const noexcept {
    constexpr Kind kinds[] = {
        Kind::null,     Kind::boolean, Kind::unsigned_integer, Kind::negative_integer,
        Kind::floating, Kind::string,  Kind::string,           Kind::array,
        Kind::object,   Kind::array};
    return kinds[static_cast<std::size_t>(tag())];
  }
  [[nodiscard]] bool is_null() const { return kind() == Kind::null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::boolean; }
  [[nodiscard]] bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer ||
           kind() == Kind::floating;
  }
  [[nodiscard]] bool is_integer() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::negative_integer;
  }
  [[nodiscard]] bool is_string() const { return kind() == Kind::string; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::object; }

  // Accessors of the held form; asking for a form the value does not hold is a programming
  // fault and ends the process.
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] std::uint64_t as_unsigned() const;
  [[nodiscard]] std::int64_t as_negative() const;
  [[nodiscard]] double as_floating() const;
  // Any number, converted to the nearest double.
  [[nodiscard]] double to_double() const;
  // The text; it lasts as long as the value holds it.
  [[nodiscard]] Text as_string() const;
  [[nodiscard]] const Array& as_array() const;
  [[nodiscard]] Array& as_array();
  // The bytes of an array still held compactly; null for any other value.
  [[nodiscard]] const Bytes* compact_bytes() const;
  [[nodiscard]] const Object& as_object() const;
  [[nodiscard]] Object& as_object();

  // Member lookup of an object; null when the value is no object or has no such key.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // Sets a member, turning a null value into an empty object first.
  Value& set(std::string_view key, Value value);
  // Appends an element, turning a null value into an empty array first.
  Value& push_back(Value value);

  // A compact array equals the same elements held one by one.
  bool operator==(const Value& other) const;

 private:
  enum class Tag : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    short_string,  // up to kShort bytes in raw_, their count in raw_[kSizeAt]
    long_string,   // a detail::LongText*
    array,         // an Array*; null for an empty array
    object,        // an Object in raw_
    bytes,         // a Bytes*
  };
  static constexpr std::size_t kShort = 14;
  static constexpr std::size_t kSizeAt = 14;
  static constexpr std::size_t kTagAt = 15;

  [[nodiscard]] Tag tag() const noexcept { return static_cast<Tag>(raw_[kTagAt]); }
  void set_tag(Tag t) noexcept { raw_[kTagAt] = static_cast<unsigned char>(t); }
  template <class T>
  void set_scalar(Tag t, T payload) noexcept {
    std::memcpy(raw_, &payload, sizeof payload);
    set_tag(t);
  }
  template <class T>
  [[nodiscard]] T scalar() const noexcept {
    T payload;
    std::memcpy(&payload, raw_, sizeof payload);
    return payload;
  }
  [[nodiscard]] Object* object_ptr() noexcept {
    return std::launder(reinterpret_cast<Object*>(raw_));
  }
  [[nodiscard]] const Object* object_ptr() const noexcept {
    return std::launder(reinterpret_cast<const Object*>(raw_));
  }
  void set_text(std::string_view s) {
    if (s.size() <= kShort) {
      detail::copy_short(raw_, s.data(), s.size());
      raw_[kSizeAt] = static_cast<unsigned char>(s.size());
      set_tag(Tag::short_string);
      return;
    }
    set_scalar(Tag::long_string, detail::LongText::make(s));
  }
  void take(Value& other) noexcept {
    if (other.tag() == Tag::object) {
      new (raw_) Object(std::move(*other.object_ptr()));
      other.object_ptr()->~Object();
    } else {
      std::memcpy(raw_, other.raw_, sizeof raw_);
    }
    set_tag(other.tag());
    other.set_tag(Tag::null);
  }
  void release() noexcept {
    if (tag() > Tag::short_string) release_held();
  }
  void release_held() noexcept;
  void expand_bytes() const;

  alignas(8) mutable unsigned char raw_[16];
};

inline Object::iterator Object::end() noexcept {
  return members() + size();
}
inline Object::const_iterator Object::end() const noexcept {
  return members() + size();
}
inline Object::reverse_iterator Object::rbegin() noexcept {
  return reverse_iterator(end());
}
inline Object::reverse_iterator Object::rend() noexcept {
  return reverse_iterator(begin());
}
inline Object::const_reverse_iterator Object::rbegin() const noexcept {
  return const_reverse_iterator(end());
}
inline Object::const_reverse_iterator Object::rend() const noexcept {
  return const_reverse_iterator(begin());
}
inline Object::iterator Object::erase(const_iterator it) {
  return erase(it, it + 1);
}

template <class... Args>
std::pair<Object::iterator, bool> Object::try_emplace(std::string_view key, Args&&... args) {
  const iterator it = lower_bound(key);
  if (it != end() && it->first == key) return {it, false};
  return {insert_at(it, key, Value(std::forward<Args>(args)...)), true};
}

template <class M>
std::pair<Object::iterator, bool> Object::insert_or_assign(std::string_view key, M&& value) {
  const iterator it = lower_bound(key);
  if (it != end() && it->first == key) {
    it->second = std::forward<M>(value);
    return {it, false};
  }
  return {insert_at(it, key, Value(std::forward<M>(value))), true};
}

}  // namespace fin_json
