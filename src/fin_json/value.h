#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// The free JSON value: what command arguments, MCP values and the "value" members of stored
// records are held in. Its number keeps the form the text had: an unsigned integer, a negative
// integer or a float. A signed integer of zero or more is held as unsigned, so the same number
// compares equal whichever integer type built it. Object members are kept in ascending byte
// order of their keys, each key once, so a value always writes the same text.
//
// An array whose elements are all integers from 0 to 255 (a file's bytes sent by the page) is
// held compactly, one byte per element, when the reader makes it: a 25 MB file would otherwise
// take well over a gigabyte as elements. It is an array like any other: the first as_array()
// turns it into elements (so a value read that way from two threads needs the caller's lock,
// as any change does), and compact_bytes() hands the bytes to the byte-list codec without that.
namespace fin_json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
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

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  [[nodiscard]] static Value array() { return Value(Array{}); }
  // The compact form of an array of these bytes as integers.
  [[nodiscard]] static Value byte_array(Bytes bytes);
  [[nodiscard]] static Value object() { return Value(Object{}); }

  [[nodiscard]] Kind kind() const {
    return data_.index() == compact_index ? Kind::array : static_cast<Kind>(data_.index());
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
  [[nodiscard]] const std::string& as_string() const;
  [[nodiscard]] const Array& as_array() const;
  [[nodiscard]] Array& as_array();
  // The bytes of an array still held compactly; null for any other value.
  [[nodiscard]] const Bytes* compact_bytes() const;
  [[nodiscard]] const Object& as_object() const;
  [[nodiscard]] Object& as_object();

  // Member lookup of an object; null when the value is no object or has no such key.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // Sets a member, turning a null value into an empty object first.
  Value& set(std::string key, Value value);
  // Appends an element, turning a null value into an empty array first.
  Value& push_back(Value value);

  // A compact array equals the same elements held one by one.
  bool operator==(const Value& other) const;

 private:
  static constexpr std::size_t compact_index = 8;
  void expand_bytes() const;

  mutable std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                       Array, Object, Bytes>
      data_;
};

}  // namespace fin_json
